/*
 * Packs each line into a 64-bit entry that points either into shared byte chunks or at a QString
 * slot. Text enters through Append and Insert, and MakeEntry picks the storage. Edits build the
 * changed line as a fresh string, Release the old entry and store a new one, so stored bytes are
 * not edited in place. Dropped bytes pile up until CompactIfWasteful copies the live lines
 * together. Line starts are worked out on demand and cut back by edits, while fresh entries start
 * with no cached row count.
 */
#include "ui/MonitorText.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstring>
#include <iterator>

namespace ui {
namespace {

// An entry: bits 0..39 the first byte's offset in the chunks (or the side
// slot), bits 40..55 the length (SideLength marks a side line), bits 56..63
// the cached row count.
constexpr int LengthShift = 40;
constexpr int RowsShift = 56;
constexpr std::uint64_t OffsetMask = (std::uint64_t{1} << LengthShift) - 1;
constexpr std::uint64_t LengthMask = std::uint64_t{0xFFFF} << LengthShift;
constexpr std::uint64_t RowsMask = std::uint64_t{0xFF} << RowsShift;
// Since this length is the marker, a compact line holds at most 65534 bytes.
constexpr qsizetype SideLength = 0xFFFF;

// Chunks large enough that the allocator maps them straight from the system
// (and gives them back on Clear); small enough that the last one wastes little.
constexpr std::size_t ChunkBytes = std::size_t{1} << 20;
// Edits leave dropped bytes behind; once they are both many and most of the
// store, the live lines are copied together again.
constexpr qint64 CompactAfterDroppedBytes = qint64{16} << 20;

bool IsLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

// Characters below 0x100 are exactly Latin-1, so toLatin1 and fromLatin1 carry them both ways
// without loss.
bool FitsOneByte(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

// Pure ASCII reads the same as UTF-8 and as Latin-1, so such bytes can be stored undecoded. A line
// break disqualifies them, because the text must then be split.
bool IsPlainAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != '\n' && u != '\r';
  });
}

// The text cut at its line breaks, CR LF counting as one.
QList<QStringView> SplitLines(QStringView text) {
  QList<QStringView> pieces;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!IsLineBreak(text[i])) continue;
    pieces << text.mid(start, i - start);
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // The rest is added even when empty, so there is at least one piece: "a\r\nb\n" gives "a", "b"
  // and "". The pieces are views and live only as long as the text.
  pieces << text.mid(start);
  return pieces;
}

QString Joined(QStringView a, QStringView b, QStringView c = {}) {
  QString text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return text;
}

// A range may cross chunk borders. Ten bytes at offset 1048570 come as 6 from the end of chunk 0
// and 4 from the start of chunk 1.
void CopyOut(const std::vector<std::unique_ptr<char[]>>& chunks, qint64 offset, std::size_t count, char* out) {
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(offset) / ChunkBytes;
    const auto inChunk = static_cast<std::size_t>(offset) % ChunkBytes;
    const std::size_t n = std::min(count, ChunkBytes - inChunk);
    std::memcpy(out, chunks[chunk].get() + inChunk, n);
    out += n;
    offset += static_cast<qint64>(n);
    count -= n;
  }
}

}  // namespace

MonitorText::MonitorText() { entries_.push_back(Compact(0, 0)); }

MonitorText::~MonitorText() = default;

// The row byte stays 0, so a new entry counts as not yet laid out.
MonitorText::Entry MonitorText::Compact(qint64 offset, qsizetype length) {
  return (static_cast<std::uint64_t>(offset) & OffsetMask) | (static_cast<std::uint64_t>(length) << LengthShift);
}

MonitorText::Entry MonitorText::Side(qint64 slot) { return Compact(slot, SideLength); }

bool MonitorText::IsSide(Entry e) { return LengthField(e) == SideLength; }

qint64 MonitorText::OffsetField(Entry e) { return static_cast<qint64>(e & OffsetMask); }

qsizetype MonitorText::LengthField(Entry e) { return static_cast<qsizetype>((e & LengthMask) >> LengthShift); }

bool MonitorText::IsEmpty() const { return entries_.size() == 1 && LineLength(0) == 0; }

qsizetype MonitorText::LineLength(qint64 line) const {
  const Entry e = entries_[static_cast<std::size_t>(line)];
  return IsSide(e) ? side_[static_cast<std::size_t>(OffsetField(e))].size() : LengthField(e);
}

QString MonitorText::Line(qint64 line) const {
  const Entry e = entries_[static_cast<std::size_t>(line)];
  if (IsSide(e)) return side_[static_cast<std::size_t>(OffsetField(e))];
  const qsizetype length = LengthField(e);
  // An empty line may exist before any chunk does, so its offset must not be used to look one up.
  if (length == 0) return {};
  const qint64 offset = OffsetField(e);
  const auto inChunk = static_cast<std::size_t>(offset) % ChunkBytes;
  if (inChunk + static_cast<std::size_t>(length) <= ChunkBytes) {
    return QString::fromLatin1(chunks_[static_cast<std::size_t>(offset) / ChunkBytes].get() + inChunk, length);
  }
  // The line straddles a chunk border, so its parts are gathered into one buffer before
  // conversion.
  QByteArray bytes(length, Qt::Uninitialized);
  CopyBytes(offset, static_cast<std::size_t>(length), bytes.data());
  return QString::fromLatin1(bytes);
}

MonitorPosition MonitorText::End() const { return {LineCount() - 1, LineLength(LineCount() - 1)}; }

void MonitorText::Append(std::string_view bytes) {
  if (!IsPlainAscii(bytes)) {
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (IsEmpty()) {
      Insert({0, 0}, text);
    } else {
      // The leading break makes the first piece empty: the last line keeps its text and the new
      // text starts on a line of its own.
      Insert(End(), QString(u'\n' + text));
    }
    return;
  }
  if (IsEmpty()) {
    Release(entries_.front());
    entries_.front() = MakeEntry(bytes);
  } else {
    // Known line starts stay valid, since they depend only on the lines before them.
    entries_.push_back(MakeEntry(bytes));
  }
}

// Inserting "x\ny\nz" at column 2 of "abcd" leaves the lines "abx", "y" and "zcd", and returns
// column 1 two lines further down, just before "cd".
MonitorPosition MonitorText::Insert(MonitorPosition at, QStringView text) {
  const QList<QStringView> pieces = SplitLines(text);
  // This copy keeps head and tail readable after SetLine has released the old entry.
  const QString line = Line(at.line);
  const QStringView head = QStringView(line).left(at.column);
  const QStringView tail = QStringView(line).mid(at.column);
  if (pieces.size() == 1) {
    SetLine(at.line, Joined(head, pieces.front(), tail));
    CompactIfWasteful();
    return {at.line, at.column + pieces.front().size()};
  }
  std::vector<Entry> added;
  added.reserve(static_cast<std::size_t>(pieces.size() - 1));
  for (qsizetype i = 1; i + 1 < pieces.size(); ++i) added.push_back(MakeEntry(pieces[i]));
  added.push_back(MakeEntry(Joined(pieces.back(), tail)));
  SetLine(at.line, Joined(head, pieces.front()));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at.line + 1), added.begin(), added.end());
  LineStartsChangedAfter(at.line);
  CompactIfWasteful();
  return {at.line + pieces.size() - 1, pieces.back().size()};
}

void MonitorText::Remove(MonitorPosition from, MonitorPosition to) {
  if (to < from) std::swap(from, to);
  if (from == to) return;
  const QString first = Line(from.line);
  const QString last = from.line == to.line ? first : Line(to.line);
  // Joins what is left of both ends: from column 2 of "abcd" to column 1 of a following "xyz"
  // leaves "abyz".
  SetLine(from.line, Joined(QStringView(first).left(from.column), QStringView(last).mid(to.column)));
  if (to.line > from.line) {
    const auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(from.line + 1);
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(to.line + 1);
    // Release must come before the erase, or the side slots would not be reused and the bytes not
    // counted as dropped.
    std::for_each(begin, end, [this](Entry e) { Release(e); });
    entries_.erase(begin, end);
    LineStartsChangedAfter(from.line);
  }
  CompactIfWasteful();
}

void MonitorText::Clear() {
  entries_.clear();
  chunks_.clear();
  side_.clear();
  freeSide_.clear();
  lineStarts_.clear();
  stored_ = 0;
  dropped_ = 0;
  // Restores the rule that there is at least one line, which End and IsEmpty rely on.
  entries_.push_back(Compact(0, 0));
}

QString MonitorText::Text(MonitorPosition from, MonitorPosition to, QStringView lineBreak) const {
  if (to < from) std::swap(from, to);
  if (from.line == to.line) return Line(from.line).mid(from.column, to.column - from.column);
  QString text = Line(from.line).mid(from.column);
  for (qint64 line = from.line + 1; line < to.line; ++line) {
    text += lineBreak;
    text += Line(line);
  }
  text += lineBreak;
  text += QStringView(Line(to.line)).left(to.column);
  return text;
}

int MonitorText::CachedRows(qint64 line) const {
  return static_cast<int>((entries_[static_cast<std::size_t>(line)] & RowsMask) >> RowsShift);
}

void MonitorText::CacheRows(qint64 line, int rows) const {
  Entry& e = entries_[static_cast<std::size_t>(line)];
  // A line of 300 rows is kept as 255, so a reader cannot tell 255 from more.
  const auto kept = static_cast<std::uint64_t>(std::clamp(rows, 0, MaxCachedRows));
  e = (e & ~RowsMask) | (kept << RowsShift);
}

void MonitorText::ForgetRows() const {
  for (Entry& e : entries_) e &= ~RowsMask;
}

qint64 MonitorText::CharacterCount() const { return OffsetOf(End()); }

qint64 MonitorText::OffsetOf(MonitorPosition position) const {
  ExtendLineStarts(position.line);
  return lineStarts_[static_cast<std::size_t>(position.line)] + position.column;
}

MonitorPosition MonitorText::PositionAt(qint64 offset) const {
  // The search below needs the start of every line, not just those known so far.
  ExtendLineStarts(LineCount() - 1);
  offset = std::clamp<qint64>(offset, 0, CharacterCount());
  const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const auto line = static_cast<qint64>(std::distance(lineStarts_.begin(), after)) - 1;
  const qint64 column = offset - lineStarts_[static_cast<std::size_t>(line)];
  return {line, std::min<qsizetype>(static_cast<qsizetype>(column), LineLength(line))};
}

MonitorText::Entry MonitorText::MakeEntry(QStringView text) {
  if (text.size() < SideLength && FitsOneByte(text)) {
    const QByteArray bytes = text.toLatin1();
    return MakeEntry(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  QString owned = text.toString();
  // Freed slots are filled first, as side_ itself shrinks only on Clear.
  if (!freeSide_.empty()) {
    const qint64 slot = freeSide_.back();
    freeSide_.pop_back();
    side_[static_cast<std::size_t>(slot)] = std::move(owned);
    return Side(slot);
  }
  side_.push_back(std::move(owned));
  return Side(static_cast<qint64>(side_.size()) - 1);
}

MonitorText::Entry MonitorText::MakeEntry(std::string_view bytes) {
  const auto length = static_cast<qsizetype>(bytes.size());
  // The other overload sends this length to the side, so the two cannot call each other endlessly.
  if (length >= SideLength) return MakeEntry(QString::fromLatin1(bytes.data(), length));
  const qint64 offset = stored_;
  StoreBytes(bytes.data(), bytes.size());
  return Compact(offset, length);
}

// The caller must overwrite or erase the entry afterwards, since its slot or bytes may be handed
// out again.
void MonitorText::Release(Entry e) {
  if (IsSide(e)) {
    const qint64 slot = OffsetField(e);
    // Frees the text but keeps the slot, so the indexes in other side entries stay right.
    side_[static_cast<std::size_t>(slot)] = QString();
    freeSide_.push_back(slot);
    return;
  }
  const qsizetype length = LengthField(e);
  // The newest bytes (the line being typed at the end) are simply taken back.
  if (OffsetField(e) + length == stored_) {
    stored_ -= length;
  } else {
    dropped_ += length;
  }
}

void MonitorText::SetLine(qint64 line, QStringView text) {
  Entry& e = entries_[static_cast<std::size_t>(line)];
  const Entry old = e;
  // Releasing first lets a growing last line reuse its place: "ab" at offset 10 with 12 bytes
  // stored goes back to 10, and "abc" then fills 10 to 12. The new text must therefore not be a
  // view of the old line's storage.
  Release(old);
  e = MakeEntry(text);
  LineStartsChangedAfter(line);
}

void MonitorText::StoreBytes(const char* bytes, std::size_t count) {
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(stored_) / ChunkBytes;
    const auto inChunk = static_cast<std::size_t>(stored_) % ChunkBytes;
    // After bytes were taken back the chunk may already exist and is written over; a new one is
    // needed only when stored_ has reached the end of the last.
    if (chunk == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<char[]>(ChunkBytes));
    const std::size_t n = std::min(count, ChunkBytes - inChunk);
    std::memcpy(chunks_[chunk].get() + inChunk, bytes, n);
    bytes += n;
    stored_ += static_cast<qint64>(n);
    count -= n;
  }
}

void MonitorText::CopyBytes(qint64 offset, std::size_t count, char* out) const {
  CopyOut(chunks_, offset, count, out);
}

void MonitorText::CompactIfWasteful() {
  // With 16 MiB dropped, a 40 MiB store is left alone, while one of 32 MiB is rewritten.
  if (dropped_ < CompactAfterDroppedBytes || dropped_ * 2 < stored_) return;
  // The old chunks stay alive until the function returns, as the lines are copied out of them.
  const std::vector<std::unique_ptr<char[]>> old = std::move(chunks_);
  chunks_.clear();
  stored_ = 0;
  dropped_ = 0;
  std::vector<char> line;
  for (Entry& e : entries_) {
    if (IsSide(e)) continue;
    const qsizetype length = LengthField(e);
    // An empty line keeps its outdated offset, which is harmless because no bytes are read or
    // taken back through it.
    if (length == 0) continue;
    line.resize(static_cast<std::size_t>(length));
    CopyOut(old, OffsetField(e), line.size(), line.data());
    const qint64 offset = stored_;
    StoreBytes(line.data(), line.size());
    // Only the place changed, not the text, so the cached row count is still right.
    e = (e & RowsMask) | Compact(offset, length);
  }
}

void MonitorText::LineStartsChangedAfter(qint64 line) {
  // The start of the changed line itself stays, because it depends only on earlier lines.
  if (static_cast<qint64>(lineStarts_.size()) > line + 1) lineStarts_.resize(static_cast<std::size_t>(line + 1));
}

void MonitorText::ExtendLineStarts(qint64 upToLine) const {
  if (lineStarts_.empty()) lineStarts_.push_back(0);
  while (static_cast<qint64>(lineStarts_.size()) <= upToLine) {
    const auto previous = static_cast<qint64>(lineStarts_.size()) - 1;
    // The added 1 stands for the line break.
    lineStarts_.push_back(lineStarts_.back() + LineLength(previous) + 1);
  }
}

}  // namespace ui
