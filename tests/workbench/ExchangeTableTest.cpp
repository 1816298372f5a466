// The exchange table's model and detail pane over hand-made records: records
// come back from the store as they went in, the verdict filter shows what it
// names while new rows keep coming, the hex dump marks every field, and the
// latency charts draw on their timer, not once per exchange.

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QTableView>
#include <QTextBrowser>

#include "exchange/records/Record.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "tests/support/TestApplication.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/ExchangesPage.h"
#include "workbench/HexDump.h"
#include "workbench/LatencyPlots.h"

namespace {

using workbench::ExchangeTableModel;

// Qt aborts when a widget is built before a QApplication exists, so a test that makes a view,
// pane, page or plot calls this first. The record store and axis scale tests make no widget and go
// without.
QApplication& Application() { return testsupport::TheApplication<QApplication>("workbench_tests"); }

// The fields run to, from, transaction, command, extension. The extension goes out low byte first,
// so 0x1234 appears in a dump as 34 12. Reply swaps the two addresses and keeps the rest, which is
// what makes it the answer to Request.
const protocol::FrameHeader Request{1, 2, 7, 3, 0x1234};
const protocol::FrameHeader Reply{2, 1, 7, 3, 0x1234};

// A record of a request to device 1 and what came back after it.
exchange::Record MakeRecord(const std::vector<std::uint8_t>& received, std::int64_t timeMs = 0) {
  // Request and received bytes share one buffer, split at requestSize. The size must be taken
  // before the received bytes are appended, or they would count as part of the request. Decoding
  // and then judging come last because each reads what the steps before it filled in.
  exchange::Record record;
  record.timeMs = timeMs;
  record.adapter = std::make_shared<const std::string>("RS485 Simulator A");
  record.bytes = protocol::MakeFrame(Request, std::vector<std::uint8_t>{0x01, 0x02});
  record.requestSize = static_cast<std::uint16_t>(record.bytes.size());
  record.bytes.insert(record.bytes.end(), received.begin(), received.end());
  record.reply = protocol::DecodeReply(record.Received(), record.Request());
  record.judgement = protocol::Judge(Request, record.reply, record.Received(), {});
  return record;
}

// Joins the parts in the order given, so a test can spell out a stream as break, echo, frame and
// leftovers.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Built during static initialisation from Reply, so it has to stay below it: within one source
// file such objects are initialised from top to bottom.
const std::vector<std::uint8_t> ReplyFrame = protocol::MakeFrame(Reply, std::vector<std::uint8_t>{0x01, 0x02});

// Stores records that differ in size and in which optional parts they carry, then compares them
// field by field with the originals.
TEST(RecordStore, GivesBackWhatWasStored) {
  workbench::RecordStore store;
  exchange::Record ok = MakeRecord(Concat({{0x00}, ReplyFrame}), 1000);
  ok.firstByteUs = 480;
  ok.completeUs = 910;
  exchange::Record failed = MakeRecord({}, 2000);
  // MakeRecord judges by the bytes alone, so a device failure is set by hand. The stored verdict
  // then differs from what judging the bytes again would give, and the store has to return it as
  // it was.
  failed.judgement.verdict = protocol::Verdict::DeviceError;
  failed.failure = std::make_shared<const exchange::DeviceFailure>(exchange::DeviceFailure{"FT_Write failed", "EIO"});
  exchange::Record flood = MakeRecord(std::vector<std::uint8_t>(protocol::MaxReplyStream, 0x55), 3000);
  exchange::Record unexpected = MakeRecord(Concat({{0x00}, ReplyFrame}), 4000);
  unexpected.judgement.verdict = protocol::Verdict::UnexpectedReply;
  unexpected.judgement.field = protocol::ExpectField::Command;
  unexpected.mismatch = std::make_shared<const std::string>("expected 4, received 3");
  // The floods take indexes 0 to 39, which puts ok at 40, failed at 41 and unexpected at 42, 43
  // records in all. The loop below relies on these positions.
  for (int i = 0; i < 40; ++i) store.Append(flood);  // spans several chunks
  store.Append(ok);
  store.Append(failed);
  store.Append(unexpected);

  ASSERT_EQ(store.Size(), 43u);
  // Stops the test here if the text was lost, since the next line dereferences the pointer.
  ASSERT_NE(store.At(42).mismatch, nullptr);
  EXPECT_EQ(*store.At(42).mismatch, "expected 4, received 3");
  // Checks the first and last of the long records and each of the three short ones after them, so
  // a wrong offset after a run of large records would show.
  for (const auto& [index, expected] : {std::pair{0, &flood}, std::pair{39, &flood}, std::pair{40, &ok}, std::pair{41, &failed},
                                        std::pair{42, &unexpected}}) {
    const exchange::Record back = store.RecordAt(static_cast<std::size_t>(index));
    EXPECT_EQ(back.bytes, expected->bytes) << index;
    EXPECT_EQ(back.requestSize, expected->requestSize);
    EXPECT_EQ(back.timeMs, expected->timeMs);
    EXPECT_EQ(back.reply, expected->reply);
    EXPECT_EQ(back.judgement, expected->judgement);
    EXPECT_EQ(back.firstByteUs, expected->firstByteUs);
    EXPECT_EQ(back.completeUs, expected->completeUs);
    EXPECT_EQ(back.AdapterName(), "RS485 Simulator A");
    EXPECT_EQ(back.Detail(), expected->Detail());
    // Records without a mismatch hold a null pointer. Both sides fall back to an empty string, so
    // nothing null is dereferenced.
    EXPECT_EQ(back.mismatch ? *back.mismatch : std::string(), expected->mismatch ? *expected->mismatch : std::string());
  }
}

// The dump names an unexpected reply's values, and its label, size and bytes
// read apart in plain text as on screen.
TEST(DetailPane, SaysWhatWasExpectedAndWhatCameAndKeepsItsPartsApart) {
  Application();
  exchange::Record record = MakeRecord(Concat({{0x00}, ReplyFrame}));
  // The bytes form a correct reply, so the verdict, the field and the text are overwritten to make
  // the pane describe unexpected data. The text is stored in English and the pane has to show it
  // in the window's language.
  record.judgement.verdict = protocol::Verdict::UnexpectedReply;
  record.judgement.field = protocol::ExpectField::Data;
  record.mismatch = std::make_shared<const std::string>("expected no data, received 01 02");
  workbench::RecordStore store;
  store.Append(record);
  QTextBrowser pane;
  pane.setHtml(workbench::DetailHtml(store.At(0)));
  const QString text = pane.toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Ожидалось нет данных, принято 01 02."))) << text.toStdString();
  // The size and the bytes after it must not run together once the markup is gone. The next check
  // accepts whatever whitespace separates them.
  EXPECT_FALSE(text.contains(QStringLiteral("байтA5"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("8 байт\\s+A5 0C")))) << text.toStdString();
}

// A step is 1, 2 or 5 times a power of ten, and the axis ends on a multiple of it: 12 gives steps
// of 5 and an end at 15. The decimals are as many as the step needs, three for 0.005. A highest
// value of zero still gets an axis, up to 1.
TEST(LatencyPlots, AxesEndOnRoundNumbersInOneTwoFiveSteps) {
  const struct {
    double highest;
    double max;
    double step;
    int decimals;
  } cases[] = {
      {0.76 * 5, 4.0, 1.0, 0}, {0.9, 1.0, 0.2, 1}, {3.4, 4.0, 1.0, 0}, {12.0, 15.0, 5.0, 0},
      {180.0, 200.0, 50.0, 0}, {0.0, 1.0, 0.2, 1}, {0.013, 0.015, 0.005, 3}, {999.0, 1000.0, 200.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.highest);
    const workbench::AxisScale scale = workbench::RoundScale(c.highest);
    EXPECT_DOUBLE_EQ(scale.max, c.max);
    EXPECT_DOUBLE_EQ(scale.step, c.step);
    EXPECT_EQ(scale.decimals, c.decimals);
    // Allows at most six intervals. The small margin absorbs rounding in the division, as values
    // like 0.015 and 0.005 have no exact binary form.
    EXPECT_LE(scale.max / scale.step, 6.0 + 1e-9);
  }
}

TEST(ExchangeTableModel, FilterShowsWhatItNamesAsRowsKeepComing) {
  Application();
  ExchangeTableModel model;
  QTableView view;
  view.setModel(&model);
  const exchange::Record ok = MakeRecord(Concat({{0x00}, ReplyFrame}));
  const exchange::Record silent = MakeRecord({});
  std::vector<std::uint8_t> bad = ReplyFrame;
  // Inverting the last byte, part of the checksum, leaves the frame's length intact, so it is
  // judged as a complete frame with a wrong checksum and not as a cut one.
  bad.back() ^= 0xFF;
  const exchange::Record badChecksum = MakeRecord(Concat({{0x00}, bad}));
  ASSERT_EQ(badChecksum.Verdict(), protocol::Verdict::BadChecksum);

  model.Append(std::vector{ok, silent, ok, badChecksum});
  EXPECT_EQ(model.rowCount(), 4);
  model.SetFilter({workbench::VerdictFilter::Kind::Failed});
  // Records 1 (silent) and 3 (bad checksum) pass the filter, so row 1 stands for record 3: rows
  // count what is shown, records count what was stored.
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.RecordOfRow(1), 3u);
  // With the filter still on, the silent record adds a row and the good one is stored without
  // being shown, hence three rows. Clearing the filter later brings back all six records.
  model.Append(silent);
  model.Append(ok);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(view.model()->rowCount(), 3);
  model.SetFilter({workbench::VerdictFilter::Kind::Only, protocol::Verdict::BadChecksum});
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, ExchangeTableModel::ChecksumColumn).data().toString(), QStringLiteral("неверна"));
  model.SetFilter({});
  EXPECT_EQ(model.rowCount(), 6);

  // The verdict is told by its text and its icon, not by its colour alone.
  const QModelIndex verdict = model.index(0, ExchangeTableModel::VerdictColumn);
  EXPECT_EQ(verdict.data().toString(), QStringLiteral("ответ верный"));
  EXPECT_FALSE(verdict.data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_EQ(model.index(1, ExchangeTableModel::VerdictColumn).data().toString(), QStringLiteral("нет ответа"));
  // The extension is shown in decimal: 0x1234 is 4660.
  EXPECT_EQ(model.index(0, ExchangeTableModel::ExtensionColumn).data().toString(), QStringLiteral("4660"));
}

TEST(ExchangesPage, CopiesTheSelectedRowsWithAHeaderLine) {
  Application();
  ExchangeTableModel model;
  workbench::ExchangesPage page(model, {});
  model.Append(std::vector{MakeRecord(Concat({{0x00}, ReplyFrame})), MakeRecord({}), MakeRecord({})});
  page.Table().selectRow(0);
  // Adds row 2 to the selection, where another selectRow would replace it. Row 1 stays unselected
  // between them, so the copy must hold the header and two rows, three lines.
  page.Table().selectionModel()->select(model.index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QStringList lines = page.SelectedRowsText().split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Время\tАдаптер\tКому"))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("\tответ верный\t"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("\tнет ответа\t"))) << lines[2].toStdString();
  // One tab fewer than there are columns means every column has its cell, and no cell brings a tab
  // of its own that would shift the rest when pasted.
  EXPECT_EQ(lines[1].count(u'\t'), ExchangeTableModel::ColumnCount - 1);
}

struct DumpCase {
  // Also becomes the test's name through the lambda at the end of the instantiation, so it must be
  // unique and made of letters and digits only.
  const char* what;
  std::vector<std::uint8_t> received;
  // Each field's name and its bytes, as the list under the dump gives them.
  std::vector<std::pair<QString, QString>> fields;
};

// The parameterised tests run under the suite name Streams/DetailPane, so they do not clash with
// the plain DetailPane test above, which uses another fixture class.
class DetailPane : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DetailPane, MarksEveryField) {
  Application();
  const DumpCase& c = GetParam();
  workbench::RecordStore store;
  store.Append(MakeRecord(c.received));
  QTextBrowser pane;
  pane.setHtml(workbench::DetailHtml(store.At(0)));
  const QString text = pane.toPlainText();
  // Name and bytes are looked up separately in the plain text. A case that gives QString() for the
  // bytes checks only the name, because any text contains an empty string.
  for (const auto& [name, bytes] : c.fields) {
    EXPECT_TRUE(text.contains(name)) << c.what << ": " << name.toStdString();
    EXPECT_TRUE(text.contains(bytes)) << c.what << ": " << name.toStdString() << " " << bytes.toStdString() << "\n"
                                      << text.toStdString();
  }
}

// The same header and data as the request in MakeRecord, so these bytes repeat the record's
// request exactly and are recognised as its echo.
const std::vector<std::uint8_t> Echo = protocol::MakeFrame(Request, std::vector<std::uint8_t>{0x01, 0x02});

// ReplyCutShort keeps six of the header's eight bytes, so there is not even a whole header to
// mark. NoiseBeforeTheFrame puts 13 14 between the break and the frame, and they must be listed as
// extra bytes while the frame is still found.
INSTANTIATE_TEST_SUITE_P(
    Streams, DetailPane,
    ::testing::Values(
        DumpCase{"BreakAndReply",
                 Concat({{0x00}, ReplyFrame}),
                 {{QStringLiteral("разрыв"), QStringLiteral("00")},
                  {QStringLiteral("заголовок"), QStringLiteral("A5 0C 02 01 07 03 34 12")},
                  {QStringLiteral("данные"), QStringLiteral("01 02")},
                  {QStringLiteral("Контрольная сумма ответа верна."), QString()}}},
        DumpCase{"EchoThenBreakThenReplyThenLeftovers",
                 Concat({Echo, {0x00}, ReplyFrame, {0x77, 0x78}}),
                 {{QStringLiteral("эхо запроса"), QStringLiteral("A5 0C 01 02 07 03 34 12 01 02")},
                  {QStringLiteral("заголовок"), QStringLiteral("A5 0C 02 01 07 03 34 12")},
                  {QStringLiteral("лишние байты"), QStringLiteral("77 78")}}},
        DumpCase{"NoiseBeforeTheFrame",
                 Concat({{0x00, 0x13, 0x14}, ReplyFrame}),
                 {{QStringLiteral("лишние байты"), QStringLiteral("13 14")},
                  {QStringLiteral("контрольная сумма"), QString()}}},
        DumpCase{"ReplyCutShort",
                 Concat({{0x00}, std::vector<std::uint8_t>(ReplyFrame.begin(), ReplyFrame.begin() + 6)}),
                 {{QStringLiteral("неполный кадр"), QStringLiteral("A5 0C 02 01 07 03")}}},
        DumpCase{"Nothing", {}, {{QStringLiteral("(ничего)"), QString()}}}),
    [](const auto& p) { return std::string(p.param.what); });

// Beside each line of hex its bytes as text, as a terminal's dump has them:
// printable ASCII as itself, anything else as a dot, the text column at the
// same place on every line.
TEST(HexDump, EveryLineHasItsBytesAsTextBeside) {
  Application();
  // One byte more than a line holds, so the last falls on a second line at offset 0010, which is
  // hexadecimal for 16.
  std::vector<std::uint8_t> seventeen(17, 0x2E);
  seventeen.back() = 0x7E;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    QStringList lines;
  } cases[] = {
      {"printable and not", {0x41, 0x00, 0x7A, 0x20, 0x7F, 0x80, 0xFF},
       {QStringLiteral("0000  41 00 7A 20 7F 80 FF") + QString(27, u' ') + QStringLiteral("  |A.z ...|")}},
      {"a whole line", {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x77, 0x6F, 0x72, 0x6C, 0x64, 0x21, 0x3C, 0x26, 0x3E},
       {QStringLiteral("0000  48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 3C 26 3E  |Hello, world!<&>|")}},
      {"two lines", seventeen,
       {QStringLiteral("0000  2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E  |................|"),
        QStringLiteral("0010  7E") + QString(45, u' ') + QStringLiteral("  |~|")}},
  };
  // Sixteen bytes of hex take 47 characters, and shorter lines are padded to that width: 7 bytes
  // take 20 and need 27 spaces, 1 byte takes 2 and needs 45. The characters <&> must come through
  // the HTML as text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool frame : {false, true}) {
      QTextBrowser pane;
      pane.setHtml(workbench::HeardBytesHtml(c.bytes, frame, false, QStringLiteral("Запись")));
      const QStringList shown = pane.toPlainText().split(u'\n');
      // Whole lines are compared, so one space too few or too many fails. Other lines around the
      // dump are allowed.
      for (const QString& line : c.lines) {
        EXPECT_TRUE(shown.contains(line)) << "[" << line.toStdString() << "]\n" << pane.toPlainText().toStdString();
      }
    }
  }
}

}  // namespace

namespace {

TEST(LatencyPlots, SamplesAreDrawnOnTheTimerNotOnePerExchange) {
  Application();
  workbench::LatencyPlots plots;
  const int drawn = plots.RedrawCount();
  // No event loop runs here, so the redraw timer cannot fire and a drawing could only come from
  // AddSample itself. Every seventh sample lacks its second time and still counts.
  for (int i = 0; i < 10'000; ++i) plots.AddSample(400 + i % 50, i % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(900));
  EXPECT_EQ(plots.RedrawCount(), drawn);
  EXPECT_EQ(plots.SampleCount(), 10'000u);
  // Called directly instead of waiting for the timer. All 10,000 samples go into this one drawing.
  plots.Redraw();
  plots.Redraw();  // nothing new: no second drawing
  EXPECT_EQ(plots.RedrawCount(), drawn + 1);
}

}  // namespace
