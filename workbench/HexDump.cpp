#include "workbench/HexDump.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

#include "workbench/HexString.h"
#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

constexpr std::size_t BytesPerLine = 16;
// Longer streams are dumped up to this; the rest is counted.
constexpr std::size_t DumpLimit = 4096;
constexpr std::size_t HeaderBytes = protocol::DataOffset;

// What a byte can belong to. PartName and PartColor both switch over these values, so a new part
// needs a name and a colour there.
enum class Part { Break, Echo, Header, Data, Checksum, Leftover, Partial };

QString PartName(Part part) {
  const char* name = "";
  switch (part) {
    case Part::Break:
      name = QT_TRANSLATE_NOOP("HexDump", "разрыв");
      break;
    case Part::Echo:
      name = QT_TRANSLATE_NOOP("HexDump", "эхо запроса");
      break;
    case Part::Header:
      name = QT_TRANSLATE_NOOP("HexDump", "заголовок");
      break;
    case Part::Data:
      name = QT_TRANSLATE_NOOP("HexDump", "данные");
      break;
    case Part::Checksum:
      name = QT_TRANSLATE_NOOP("HexDump", "контрольная сумма");
      break;
    case Part::Leftover:
      name = QT_TRANSLATE_NOOP("HexDump", "лишние байты");
      break;
    case Part::Partial:
      name = QT_TRANSLATE_NOOP("HexDump", "неполный кадр");
      break;
  }
  return QCoreApplication::translate("HexDump", name);
}

// The colours go into inline styles of both the dump and its legend. White is the fallback for a
// value outside the enumeration.
const char* PartColor(Part part) {
  switch (part) {
    case Part::Break:
      return "#d8d8d8";
    case Part::Echo:
      return "#d0d8f8";
    case Part::Header:
      return "#c8ecf8";
    case Part::Data:
      return "#d8f4c8";
    case Part::Checksum:
      return "#f8e4b0";
    case Part::Leftover:
      return "#f8c8c8";
    case Part::Partial:
      return "#f0d0f0";
  }
  return "#ffffff";
}

QString ExpectedFieldName(protocol::ExpectField field) {
  using protocol::ExpectField;
  const char* name = "";
  switch (field) {
    // No field failed, so the name stays empty.
    case ExpectField::None:
      break;
    case ExpectField::Expect:
      name = QT_TRANSLATE_NOOP("HexDump", "адрес должен был молчать");
      break;
    case ExpectField::Transaction:
      name = QT_TRANSLATE_NOOP("HexDump", "транзакция");
      break;
    case ExpectField::Command:
      name = QT_TRANSLATE_NOOP("HexDump", "команда");
      break;
    case ExpectField::Extension:
      name = QT_TRANSLATE_NOOP("HexDump", "расширение");
      break;
    case ExpectField::Data:
      name = QT_TRANSLATE_NOOP("HexDump", "данные");
      break;
    case ExpectField::DataPrefix:
      name = QT_TRANSLATE_NOOP("HexDump", "начало данных");
      break;
    case ExpectField::Length:
      name = QT_TRANSLATE_NOOP("HexDump", "длина ответа");
      break;
  }
  return QCoreApplication::translate("HexDump", name);
}

// A half-open run of bytes, from begin up to but not including end. Dump walks the spans once from
// front to back, so a list has to be in rising order without overlaps.
struct Span {
  Part part;
  std::size_t begin;
  std::size_t end;
};

// A frame's own parts from `at`, as far as `length` reaches within `size`.
void FrameSpans(std::vector<Span>& spans, std::size_t at, std::size_t length, std::size_t size) {
  // Both ends are clamped to the bytes at hand, so a frame cut short gives shorter spans and not
  // spans past the buffer.
  const std::size_t end = std::min(at + length, size);
  const std::size_t headerEnd = std::min(at + HeaderBytes, end);
  spans.push_back({Part::Header, at, headerEnd});
  // A checksum is marked only when the whole stated length has arrived. With a length of 10 at
  // offset 0 and 7 bytes present, end is 7, and what follows the header counts as data, since its
  // last bytes are not known to be a checksum.
  if (length >= protocol::MinFrameLength && end == at + length) {
    spans.push_back({Part::Data, headerEnd, end - protocol::ChecksumBytes});
    spans.push_back({Part::Checksum, end - protocol::ChecksumBytes, end});
  } else if (headerEnd < end) {
    spans.push_back({Part::Data, headerEnd, end});
  }
}

std::vector<Span> RequestSpans(std::span<const std::uint8_t> request) {
  std::vector<Span> spans;
  // The length byte is read only when the request is long enough to hold one. The larger of stated
  // and real length is used: a request shorter than it claims shows no checksum, and one longer
  // than it claims is marked to its real end.
  const std::size_t length = request.size() > protocol::LengthOffset ? request[protocol::LengthOffset] : 0;
  FrameSpans(spans, 0, std::max(length, request.size()), request.size());
  return spans;
}

// Break bytes, then our own request heard back, then more break bytes: what
// stands before the reply on a 2-wire line.
std::size_t PrefixSpans(std::vector<Span>& spans, std::span<const std::uint8_t> received,
                        std::span<const std::uint8_t> request, bool echo, std::size_t limit) {
  std::size_t at = 0;
  // Consumes a run of zero bytes from the current place and records it as a break, or records
  // nothing when there is none.
  auto zeros = [&] {
    const std::size_t from = at;
    while (at < limit && received[at] == 0) ++at;
    if (at > from) spans.push_back({Part::Break, from, at});
  };
  zeros();
  // The echo is marked only where the reply was decoded with one and the request's bytes really
  // stand here in full before the limit. The size test comes first, as it keeps the comparison
  // inside the buffer.
  if (echo && !request.empty() && at + request.size() <= limit &&
      std::equal(request.begin(), request.end(), received.begin() + static_cast<std::ptrdiff_t>(at))) {
    spans.push_back({Part::Echo, at, at + request.size()});
    at += request.size();
    zeros();
  }
  // The first byte not accounted for; ReplySpans carries on from here.
  return at;
}

// Splits the received bytes into prefix, frame and whatever is left between and after them. The
// spans join without gaps, so the received bytes are all covered.
std::vector<Span> ReplySpans(const RecordStore::View& view) {
  const protocol::DecodedReply& reply = *view.reply;
  const std::span<const std::uint8_t> received = view.received;
  std::vector<Span> spans;
  const std::size_t size = received.size();
  // Without a whole or partial frame there is no frame position to go by: the frame then counts as
  // starting at the end, and bytes that are neither break nor echo become leftovers.
  const bool framed = reply.state == protocol::ReplyState::Frame || reply.state == protocol::ReplyState::Partial;
  const std::size_t frameAt = framed ? std::min<std::size_t>(reply.frameAt, size) : size;
  // The last `before` bytes ahead of the frame are kept out of the prefix search, so zeros among
  // them are not taken for a break. With the frame at 12 and 3 such bytes, the search stops at 9
  // and bytes 9 to 11 are leftovers.
  const std::size_t prefixLimit = framed ? frameAt - std::min<std::size_t>(reply.before, frameAt) : size;
  std::size_t at = PrefixSpans(spans, received, view.request, reply.echo, prefixLimit);
  if (at < frameAt) spans.push_back({Part::Leftover, at, frameAt});
  if (reply.state == protocol::ReplyState::Frame) {
    FrameSpans(spans, frameAt, reply.frameLength, size);
    // Bytes past the end of the frame are leftovers too; the clamp covers a frame length that
    // reaches beyond what was received.
    at = std::min(size, frameAt + reply.frameLength);
    if (at < size) spans.push_back({Part::Leftover, at, size});
  } else if (reply.state == protocol::ReplyState::Partial && frameAt < size) {
    spans.push_back({Part::Partial, frameAt, size});
  }
  return spans;
}

// Printable ASCII stands for itself in the text column; the rest is a dot.
constexpr std::uint8_t FirstPrintable = 0x20;
constexpr std::uint8_t LastPrintable = 0x7E;

QString Marked(const QString& text, const Span* span) {
  return span ? QStringLiteral("<span style=\"background-color:%1\">%2</span>").arg(QLatin1String(PartColor(span->part)), text)
              : text;
}

// Each line: its offset, up to BytesPerLine bytes in hex and the same bytes
// as text, both marked by their field, the text column lined up under the
// line above even when the last line is short.
QString Dump(std::span<const std::uint8_t> bytes, const std::vector<Span>& spans) {
  QString html = QStringLiteral("<pre>");
  const std::size_t shown = std::min(bytes.size(), DumpLimit);
  std::size_t s = 0;
  for (std::size_t line = 0; line < shown; line += BytesPerLine) {
    if (line != 0) html += u'\n';
    html += QStringLiteral("%1  ").arg(line, 4, 16, QLatin1Char('0'));
    QString text;
    const std::size_t end = std::min(shown, line + BytesPerLine);
    for (std::size_t i = line; i < end; ++i) {
      while (s < spans.size() && spans[s].end <= i) ++s;
      const Span* span = s < spans.size() && spans[s].begin <= i ? &spans[s] : nullptr;
      if (i != line) html += u' ';
      html += Marked(QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper(), span);
      const std::uint8_t b = bytes[i];
      const QString shownAs = b >= FirstPrintable && b <= LastPrintable ? QString(QLatin1Char(static_cast<char>(b))).toHtmlEscaped()
                                                                        : QStringLiteral(".");
      text += Marked(shownAs, span);
    }
    // Three columns for each byte the line lacks: its two digits and a space.
    html += QString(static_cast<qsizetype>(3 * (BytesPerLine - (end - line))), u' ');
    html += QStringLiteral("  |") + text + u'|';
  }
  if (bytes.empty()) html += QCoreApplication::translate("HexDump", "(ничего)");
  if (shown < bytes.size()) {
    html += u'\n' + QCoreApplication::translate("HexDump", "… ещё %1 байт").arg(bytes.size() - shown);
  }
  html += QStringLiteral("</pre>");
  return html;
}

QString Legend(std::span<const std::uint8_t> bytes, const std::vector<Span>& spans) {
  QString html = QStringLiteral("<table cellspacing=\"2\" cellpadding=\"3\">");
  for (const Span& span : spans) {
    // Empty spans, such as the data of a frame that carries none, get no row.
    if (span.begin == span.end) continue;
    // The limit applies to one span at a time and cuts only its hex text; the size in the row is
    // still the full one.
    const std::size_t end = std::min(span.end, span.begin + DumpLimit);
    // Cell padding: the label, its size and its bytes read apart whatever the
    // text's view does with a table's spacing, and in plain text too.
    html += QStringLiteral("<tr><td style=\"background-color:%1\">&nbsp;%2&nbsp;</td><td>&nbsp;&nbsp;%3&nbsp;&nbsp;</td>"
                           "<td><tt>%4</tt></td></tr>")
                .arg(QLatin1String(PartColor(span.part)), PartName(span.part).toHtmlEscaped(),
                     QCoreApplication::translate("HexDump", "%1 байт").arg(span.end - span.begin),
                     HexString(bytes.subspan(span.begin, end - span.begin)));
  }
  return html + QStringLiteral("</table>");
}

// The values an unexpected reply failed on, in the window's words: the run
// writes them as "expected 3, received 4" for its logs.
QString MismatchText(const std::string& mismatch) {
  // Returns an empty text for wording it does not recognise, so a new form of the run's message
  // drops out of the pane until it is matched here.
  const QString text = QString::fromStdString(mismatch);
  if (text == QLatin1String("expected no reply, received one")) {
    return QCoreApplication::translate("HexDump", "Ответа не ждали, а он пришёл.");
  }
  // Built once and kept, as the function may run for many records. The first group is greedy, so
  // the split falls on the last ", received " in the text.
  static const QRegularExpression pair(QStringLiteral("^expected (.*), received (.*)$"));
  const QRegularExpressionMatch m = pair.match(text);
  if (!m.hasMatch()) return {};
  const auto value = [](QString v) {
    return v == QLatin1String("no data") ? QCoreApplication::translate("HexDump", "нет данных") : v;
  };
  return QCoreApplication::translate("HexDump", "Ожидалось %1, принято %2.").arg(value(m.captured(1)), value(m.captured(2)));
}

}  // namespace

// The judgement, the adapter and the reply are read without a test and must be set in the view;
// the failure and the mismatch may be absent. Text from outside is escaped before it enters the
// HTML.
QString DetailHtml(const RecordStore::View& view) {
  const protocol::Verdict verdict = view.judgement->verdict;
  // One arg() call with all three values fills the places in a single pass, so a "%2" inside an
  // adapter's name stays as it is.
  QString html = QStringLiteral("<p><b>%1</b> · %2 · %3</p>")
                     .arg(VerdictText(verdict).toHtmlEscaped(),
                          QDateTime::fromMSecsSinceEpoch(view.timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                          QString::fromStdString(*view.adapter).toHtmlEscaped());
  if (view.failure) {
    html += QStringLiteral("<p>%1</p>").arg(QString::fromStdString(view.failure->Text()).toHtmlEscaped());
  }
  if (verdict == protocol::Verdict::UnexpectedReply) {
    QString text = QCoreApplication::translate("HexDump", "Не совпало с ожидаемым: %1.").arg(ExpectedFieldName(view.judgement->field));
    if (view.mismatch) text += u' ' + MismatchText(*view.mismatch);
    html += QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped());
  }
  // Shown whatever the verdict, as a differing transaction may accompany a reply that passed.
  if (view.judgement->transactionDiffers) {
    html += QStringLiteral("<p>%1</p>")
                .arg(QCoreApplication::translate("HexDump", "Транзакция ответа не та, что у запроса."));
  }
  // A partial frame or no frame has no checksum to report on.
  if (view.reply->state == protocol::ReplyState::Frame) {
    html += QStringLiteral("<p>%1</p>").arg(view.reply->checksumOk
                                               ? QCoreApplication::translate("HexDump", "Контрольная сумма ответа верна.")
                                               : QCoreApplication::translate("HexDump", "Контрольная сумма ответа неверна."));
  }
  const std::vector<Span> requestSpans = RequestSpans(view.request);
  const std::vector<Span> replySpans = ReplySpans(view);
  html += QStringLiteral("<h4>%1</h4>").arg(QCoreApplication::translate("HexDump", "Запрос"));
  html += Dump(view.request, requestSpans) + Legend(view.request, requestSpans);
  html += QStringLiteral("<h4>%1</h4>").arg(QCoreApplication::translate("HexDump", "Принято"));
  html += Dump(view.received, replySpans) + Legend(view.received, replySpans);
  return html;
}

QString HeardBytesHtml(std::span<const std::uint8_t> bytes, bool frame, bool partial, const QString& title) {
  std::vector<Span> spans;
  // A whole frame is split into its fields. A partial one is a single span, and bytes that are no
  // frame are leftovers even if the partial flag is set. Empty input gives no legend rows, and
  // Dump writes its "nothing" text.
  if (frame && !partial) FrameSpans(spans, 0, bytes.size(), bytes.size());
  else if (!bytes.empty()) spans.push_back({frame ? Part::Partial : Part::Leftover, 0, bytes.size()});
  return QStringLiteral("<p><b>%1</b></p>").arg(title.toHtmlEscaped()) + Dump(bytes, spans) + Legend(bytes, spans);
}

}  // namespace workbench
