/*
 * Checks how request lists in CSV text become RunRequest values, and that a refused list names the
 * file, line and column at fault. The same parser is reached in three ways: from a string with
 * ParseFrameList, with the typed cells kept through ParseFrameListWithCells, and from disk piece
 * by piece with FrameListStream. The writer is checked by reading its output back, the stream by
 * comparing it with the parse of the whole text. Refusals are mostly compared as complete
 * messages, so a change of wording or of position fails here. Address ranges have a table of their
 * own.
 */
#include "exchange/lists/FrameList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "exchange/lists/AddressList.h"

namespace {

using exchange::FrameListError;
using exchange::ParseFrameList;
using Bytes = std::vector<std::uint8_t>;

// The byte order mark, the spaces around column names, the mixed line ends and the unknown
// `verdict` column must all pass unnoticed. The last row has only empty cells and gives no
// request.
TEST(FrameList, ColumnsInAnyOrderWithDefaultsCommentsAndExtraColumns) {
  const std::string text =
      "\xEF\xBB\xBF# a bench list\n"
      "command , to,data,verdict,expect_command,expect_transaction,comment\r\n"
      "3,1,01 02,ok,same,same,\"first, with a comma\"\r\n"
      "\n"
      "# silent device\n"
      "0x10,0x20,,,,7,\n"
      ",,,,,,\n";
  // The list has no `from` column, so the source address 9 comes from the defaults.
  const auto requests = ParseFrameList(text, "list.csv", {.source = 9});
  ASSERT_EQ(requests.size(), 2u);
  const exchange::RunRequest& a = requests[0];
  EXPECT_EQ(a.header, (protocol::FrameHeader{1, 9, 0, 3, 0}));
  // An empty or absent transaction stays unset, which differs from a transaction of 0; the 0 in
  // the header above is only what the field holds meanwhile.
  EXPECT_FALSE(a.transaction.has_value());
  EXPECT_EQ(a.data, (Bytes{1, 2}));
  // `same` is resolved while reading: the row's own command is 3, so 3 is expected.
  EXPECT_EQ(a.expect.command, 3);
  // With no transaction number in the row there is nothing to copy yet, so `same` is kept as a
  // flag here.
  EXPECT_TRUE(a.expect.sameTransaction);
  EXPECT_EQ(a.comment, "first, with a comma");
  EXPECT_EQ(a.line, 3u);
  const exchange::RunRequest& b = requests[1];
  EXPECT_EQ(b.header.destination, 0x20);
  EXPECT_EQ(b.header.command, 0x10);
  EXPECT_EQ(b.expect.transaction, 7);
  EXPECT_EQ(b.line, 6u);
}

// `same` takes over the row's extension and data, while the prefix and the length are given on
// their own. The length is that of the whole reply: 12 is the two data bytes and the 10 that a
// frame without data takes.
TEST(FrameList, ExpectationsAndTransactions) {
  const auto requests = ParseFrameList(
      "to,transaction,extension,data,expect,expect_extension,expect_data,expect_data_prefix,expect_length\n"
      "5,255,0xFFFF,AA BB,reply,same,same,AA,12\n"
      "6,,,,none,,,,\n",
      "x.csv");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].transaction, 255);
  EXPECT_EQ(requests[0].expect.extension, 0xFFFF);
  EXPECT_EQ(requests[0].expect.data, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(requests[0].expect.dataPrefix, (Bytes{0xAA}));
  EXPECT_EQ(requests[0].expect.length, 12);
  EXPECT_TRUE(requests[1].expect.none);
}

// A list that must be refused, and the complete message expected, position included.
struct BadList {
  const char* what;
  std::string text;
  std::string error;
};

class BadLists : public testing::TestWithParam<BadList> {};

TEST_P(BadLists, AreRefusedWithTheirPosition) {
  try {
    ParseFrameList(GetParam().text, "bench.csv");
    // Reached only when nothing was thrown; without it an accepted list would pass the test.
    FAIL() << "accepted";
  } catch (const FrameListError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().error);
  }
}

// Positions are line and column, both from 1, and columns count characters, not bytes. In
// CyrillicInData the four letters, a comma, the 1 and a comma take columns 1 to 7, "01 " takes 8
// to 10, so the bad byte is at 11, though 15 bytes into the line. Where a cell is missing or
// empty, as in ToMissing, the position is where it would start. ColumnTwice shows that column
// names are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLists,
    testing::Values(
        BadList{"Empty", "", "bench.csv:1:1: expected a header row naming the columns, such as to,command,data"},
        BadList{"NoToColumn", "# c\ncommand,data\n3,\n", "bench.csv:2:1: expected a header row with a 'to' column"},
        BadList{"NoRows", "to\n# nothing\n", "bench.csv:2:1: expected at least one request after the header row"},
        BadList{"HeaderWithoutLineEnd", "comment,to", "bench.csv:1:1: expected at least one request after the header row"},
        BadList{"ToMissing", "command,to\n3,\n",
                "bench.csv:2:3: expected a destination address (0..255, decimal or 0x hex)"},
        BadList{"ToTooLarge", "to,command\n256,1\n",
                "bench.csv:2:1: expected a destination address (0..255, decimal or 0x hex), not '256'"},
        BadList{"NegativeCommand", "to,command\n1, -1\n", "bench.csv:2:4: expected a command (0..255), not '-1'"},
        BadList{"ExtensionTooLarge", "to,extension\n1,0x10000\n",
                "bench.csv:2:3: expected an extension (0..65535), not '0x10000'"},
        BadList{"BadDataByte", "to,data\n1,01 2 03\n",
                "bench.csv:2:6: expected data as hex bytes separated by spaces, such as \"01 A2\", not '01 2 03'"},
        BadList{"CyrillicInData", "comment,to,data\nпуск,1,01 ЖЖ\n",
                "bench.csv:2:11: expected data as hex bytes separated by spaces, such as \"01 A2\", not '01 ЖЖ'"},
        BadList{"BadExpect", "to,expect\n1,maybe\n", "bench.csv:2:3: expected 'reply' or 'none', not 'maybe'"},
        BadList{"NoneWithFields", "to,expect,expect_command\n1,none,3\n",
                "bench.csv:2:3: expected 'reply': a row that expects no reply cannot expect its fields, not 'none'"},
        BadList{"ShortLength", "to,expect_length\n1,9\n", "bench.csv:2:3: expected a reply length (10..255 bytes), not '9'"},
        BadList{"ColumnTwice", "to,data,TO\n1,,\n", "bench.csv:1:9: expected each column once, not 'TO' again"},
        BadList{"UnclosedQuote", "to,comment\n1,\"open\n2,x\n",
                "bench.csv:2:3: expected a quote to close this field before the end of the file"},
        BadList{"QuoteInsideAField", "to,comment\n1,\"a\"b\n",
                "bench.csv:2:6: expected a comma or the line's end after a quoted field, and quotes inside a field "
                "written twice"}),
    [](const testing::TestParamInfo<BadList>& p) { return std::string(p.param.what); });

// One byte over the limit: 245 data bytes, which the writer's test below reads, and the 10 of an
// empty frame make 255, the greatest length.
TEST(FrameList, TooMuchDataIsRefused) {
  std::string data;
  for (int i = 0; i < 246; ++i) data += "00 ";
  EXPECT_THROW(ParseFrameList("to,data\n1," + data + "\n", "x.csv"), FrameListError);
}

TEST(FrameList, AFileThatCannotBeReadSaysSo) {
  try {
    exchange::ReadFrameList("/nonexistent/list.csv");
    FAIL();
  } catch (const FrameListError& e) {
    // There is no line or column, because no text was read; the system's reason stands in their
    // place.
    EXPECT_EQ(std::string(e.what()), "/nonexistent/list.csv: cannot be read: No such file or directory");
  }
}

}  // namespace

namespace {

// Turns a parse into a string that can be compared. A list that is taken by mistake gives
// "accepted", which then fails against the expected message.
std::string Refusal(const std::string& text, const exchange::FrameListDefaults& defaults = {}) {
  try {
    ParseFrameList(text, "sheet.csv", defaults);
  } catch (const FrameListError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(SpreadsheetLists, SemicolonsAreReadFromTheHeaderRowOrAsTold) {
  // No separator is given, so the semicolon is found from the header row. Inside quotes neither
  // the semicolon nor the comma splits the cell.
  const auto rows = ParseFrameList("to;command;data;comment\r\n1;3;01 02;\"a; b, c\"\r\n", "sheet.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].header.command, 3);
  EXPECT_EQ(rows[0].data, (Bytes{1, 2}));
  EXPECT_EQ(rows[0].comment, "a; b, c");
  // Told: a comma list whose comment holds semicolons.
  const auto told = ParseFrameList("to,comment\n1,x;y;z\n", "sheet.csv", {.separator = ','});
  EXPECT_EQ(told[0].comment, "x;y;z");
}

TEST(SpreadsheetLists, Windows1251IsReadWhenAskedAndRefusedWithItsByteOtherwise) {
  // 0xCF opens a two-byte character in UTF-8, but 0xF3 cannot continue it. The header line takes
  // 11 bytes and "1," two more, which makes 0xCF byte 14, counted from 1.
  const std::string cp1251 = "to,comment\n1,\xCF\xF3\xF1\xEA\n";  // "Пуск"
  EXPECT_EQ(Refusal(cp1251),
            "sheet.csv:2:3: expected UTF-8 text, not the byte 0xCF (byte 14 of the file); save the list as UTF-8, "
            "or read it with --encoding cp1251");
  const auto rows = ParseFrameList(cp1251, "sheet.csv", {.encoding = exchange::TextEncoding::Windows1251});
  EXPECT_EQ(rows[0].comment, "Пуск");
}

TEST(SpreadsheetLists, WhatNoListHoldsIsNamed) {
  EXPECT_EQ(Refusal("to,command\n1,2,3\n"),
            "sheet.csv:2:5: expected at most 2 cells, as the header row has, not a cell more: '3'");
  EXPECT_EQ(Refusal("to,comment\n1,say \"hi\"\n"),
            "sheet.csv:2:7: expected no quote inside a cell that does not start with one: quote the whole cell and "
            "write the quote twice (\"a \"\"b\"\"\")");
  // The length is passed because a plain literal would end at the NUL, and the byte under test
  // would never reach the parser.
  EXPECT_EQ(Refusal(std::string("to\n1\0\n", 6)), "sheet.csv:2:2: expected text, not a NUL byte (0x00): is this a CSV file?");
  // A trailing empty cell, as spreadsheets pad rows, is no cell more.
  EXPECT_EQ(ParseFrameList("to,command\n1,2,\n", "x.csv").size(), 1u);
}

// A folder can get past opening and fail only when read, so it is checked apart from the missing
// file above.
TEST(SpreadsheetLists, AFolderIsNoList) {
  try {
    exchange::ReadFrameList(std::filesystem::temp_directory_path());
    FAIL();
  } catch (const FrameListError& e) {
    EXPECT_NE(std::string(e.what()).find("is a directory"), std::string::npos) << e.what();
  }
}

// A list as the workbench writes it reads back to the same requests, with
// the cells kept as typed.
TEST(FrameListWriter, WhatIsWrittenReadsBackTheSame) {
  std::string data;
  // 245 bytes is the most a request may carry. Without the last space the cell is 245 * 3 - 1 =
  // 734 characters long.
  for (int i = 0; i < 245; ++i) data += "A5 ";
  data.pop_back();
  // The rows hold what a writer can easily spoil: doubled quotes, a comma in a comment, a hash in
  // the last cell and a very long cell. The line starting with #6 is a comment, so three requests
  // are expected and not four.
  const std::string text =
      "to,from,transaction,command,extension,data,expect,expect_command,expect_data,expect_transaction,comment\n"
      "0x10,2,,3,0x1234,01 02,,same,same,same,\"with, a comma and \"\"quotes\"\"\"\n"
      "5,,7,,,,none,,,,# not a comment\n"
      "#6,,,,,,,,,,\n"
      "9,,,,,\"" + data + "\",,,,,\n";
  const exchange::FrameList read = exchange::ParseFrameListWithCells(text, "a.csv");
  ASSERT_EQ(read.requests.size(), 3u);
  // The cells keep the text as typed, so 0x10 does not become 16 and `same` is not replaced by the
  // bytes it stands for in the request.
  EXPECT_EQ(read.cells[0][static_cast<std::size_t>(exchange::FrameListColumn::To)], "0x10");
  EXPECT_EQ(read.cells[0][static_cast<std::size_t>(exchange::FrameListColumn::ExpectData)], "same");

  const exchange::FrameListText written = exchange::WriteFrameList(read.cells);
  // Only the columns some row fills; `from` only where a row has one.
  EXPECT_EQ(written.text.substr(0, written.text.find('\n')),
            "to,from,transaction,command,extension,data,expect,expect_command,expect_data,expect_transaction,comment");
  const exchange::FrameList again = exchange::ParseFrameListWithCells(written.text, "b.csv");
  ASSERT_EQ(again.requests.size(), read.requests.size());
  for (std::size_t i = 0; i < read.requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(again.requests[i].header, read.requests[i].header);
    EXPECT_EQ(again.requests[i].transaction, read.requests[i].transaction);
    EXPECT_EQ(again.requests[i].data, read.requests[i].data);
    EXPECT_EQ(again.requests[i].expect, read.requests[i].expect);
    EXPECT_EQ(again.requests[i].comment, read.requests[i].comment);
    EXPECT_EQ(again.cells[i], read.cells[i]);
  }
  // A parser's position points back at the cell it came from.
  const auto at = exchange::CellAt(written, 3, 1);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->row, 1);
  EXPECT_EQ(at->column, exchange::FrameListColumn::To);
}

TEST(FrameListWriter, ACellStartingWithAHashStaysARow) {
  exchange::FrameListCells cells;
  // `to` is the first column written, so a bare #1 would turn the whole line into a comment. The
  // refusal must be about the address '#1', which shows that the line was read as a row.
  cells[static_cast<std::size_t>(exchange::FrameListColumn::To)] = "#1";
  const exchange::FrameListText written = exchange::WriteFrameList({cells});
  EXPECT_EQ(Refusal(written.text), "sheet.csv:2:1: expected a destination address (0..255, decimal or 0x hex), not '#1'");
}

// An address list and what it gives; nullopt means that the text is refused as a whole.
struct AddressCase {
  const char* text;
  std::optional<std::vector<std::uint8_t>> addresses;
};

// Addresses come out in the order written, not sorted, and a repeated one is dropped: "3,3" gives
// a single 3. A backward range, an empty item or an address over 255 refuses the whole text, and
// so does an empty one.
TEST(AddressList, RangesInTheirOrderEachAddressOnce) {
  const std::vector<AddressCase> cases = {
      {"1-3,40", std::vector<std::uint8_t>{1, 2, 3, 40}},
      {"40,1-3", std::vector<std::uint8_t>{40, 1, 2, 3}},
      {"3,3", std::vector<std::uint8_t>{3}},
      {"0x10-0x12", std::vector<std::uint8_t>{0x10, 0x11, 0x12}},
      {"0-0", std::vector<std::uint8_t>{0}},
      {"5-3", std::nullopt},
      {"1,", std::nullopt},
      {"256", std::nullopt},
      {"", std::nullopt},
      {"1--3", std::nullopt},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(exchange::ParseAddressList(c.text), c.addresses) << c.text;
  // 32 addresses from the range and one more make 33.
  EXPECT_EQ(exchange::ParseAddressList("1-32,40")->size(), 33u);
}

}  // namespace

namespace {

TEST(BigLists, AListAtItsLimitIsReadAndOneBeyondRefusedWithItsLine) {
  // The limit's own test, with a small limit; bench/frame_list_bench runs the
  // real one.
  const exchange::FrameListDefaults three{.maxRequests = 3};
  std::string text = "to,command,data\n# a comment\n1,3,01 02\n\n2,3,\n3,3,\n";
  EXPECT_EQ(ParseFrameList(text, "big.csv", three).size(), 3u);
  text += "4,3,\n";
  EXPECT_EQ(Refusal(text, three), "sheet.csv:7:1: expected at most 3 requests in a list: run a shorter one with --repeat");
  EXPECT_EQ(exchange::FrameListDefaults{}.maxRequests, exchange::MaxFrameListRequests);
}

// The cell is properly closed, so its size alone refuses it. The position is the opening quote,
// column 3, not the place where the limit was passed.
TEST(BigLists, AnEndlessCellIsRefusedAtItsStart) {
  const std::string text = "to,comment\n1,\"" + std::string(100'000, 'x') + "\"\n";
  EXPECT_EQ(Refusal(text), "sheet.csv:2:3: expected a cell of at most 65536 bytes: no request needs more");
}

}  // namespace

namespace {

// A list on disk, for the stream reader.
class ListFile {
 public:
  // The clock keeps apart runs of the test program that overlap, and the counter keeps apart files
  // made within one tick.
  explicit ListFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() / ("stream-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                                                        std::to_string(next_++) + ".csv")) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a reader opens the file.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ListFile() { std::filesystem::remove(path_); }
  // A copy would remove the same file a second time, or while the other still needs it.
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Name() const { return path_.string(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

// What a list reads to: its requests, or the refusal.
struct Reading {
  // On a refusal Whole leaves this empty, while Streamed may already have put the rows before the
  // bad one here.
  std::vector<exchange::RunRequest> requests;
  std::string error;
};

// The reference that the stream is compared with. The name is passed in so that both readings'
// messages start with the same path.
Reading Whole(const std::string& text, const std::string& name, const exchange::FrameListDefaults& defaults) {
  Reading r;
  try {
    r.requests = ParseFrameList(text, name, defaults);
  } catch (const FrameListError& e) {
    r.error = e.what();
  }
  return r;
}

// Reads at most `piece` bytes at a time and asks for just one row up front, so most of a list is
// read through At. A bad row can therefore show in two ways, thrown by Open or later as a null
// from At with the reason in Failure; both end up in `error`.
Reading Streamed(const ListFile& file, const exchange::FrameListDefaults& defaults, std::size_t piece) {
  Reading r;
  try {
    const auto list = exchange::FrameListStream::Open(file.Path(), defaults, 1, piece);
    for (std::size_t i = 0; const exchange::RunRequest* q = list->At(i); ++i) r.requests.push_back(*q);
    r.error = list->Failure();
  } catch (const FrameListError& e) {
    r.error = e.what();
  }
  return r;
}

void ExpectSameRequests(const std::vector<exchange::RunRequest>& a, const std::vector<exchange::RunRequest>& b,
                        const std::string& context) {
  // Ends only this helper, not the test, and keeps the loop below from reading past the shorter
  // vector.
  ASSERT_EQ(a.size(), b.size()) << context;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].header, b[i].header) << context << " #" << i;
    EXPECT_EQ(a[i].transaction, b[i].transaction) << context << " #" << i;
    EXPECT_EQ(a[i].data, b[i].data) << context << " #" << i;
    EXPECT_EQ(a[i].expect, b[i].expect) << context << " #" << i;
    EXPECT_EQ(a[i].line, b[i].line) << context << " #" << i;
    EXPECT_EQ(a[i].comment, b[i].comment) << context << " #" << i;
    EXPECT_EQ(a[i].corrupt, b[i].corrupt) << context << " #" << i;
  }
}

// A list, the defaults it is read with, and a name for the failure messages.
struct StreamCase {
  const char* what;
  std::string text;
  exchange::FrameListDefaults defaults;
};

// A list read a few bytes at a time (a character, a header row or a quoted
// cell split between two pieces) reads to the requests, or the refusal at
// the position, that it reads to whole; every column survives being kept
// compactly.
TEST(StreamedLists, ReadInAnyPiecesAsWhole) {
  // Each text puts something at risk when cut: a byte order mark after a comment line, a quoted
  // cell running over two lines, letters of two bytes, a file that ends inside a character or a
  // quote, and a bad row behind good ones.
  const std::vector<StreamCase> cases = {
      {"every column",
       "# saved by hand\n\xEF\xBB\xBFto,from,transaction,command,extension,data,expect,expect_command,expect_extension,"
       "expect_data,expect_data_prefix,expect_transaction,expect_length,comment,corrupt\n"
       "5,7,255,3,0xFFFF,AA BB,reply,same,same,same,AA,same,12,\"Пуск, \"\"первый\"\"\nвторая строка\",length:-2\n"
       "6,,,,,,none,,,,,,,,gap:300\n"
       "7,,,,,,,4,,01,,9,,ok,extra:01 02\n",
       {}},
      {"a byte order mark and semicolons", "\xEF\xBB\xBFto;command;data\r\n1;3;01 02\r\n\r\n2;4;\r\n;;\r\n", {}},
      {"windows-1251", "to,comment\n1,\xCF\xF3\xF1\xEA\n2,\xE0\n", {.encoding = exchange::TextEncoding::Windows1251}},
      {"no line end at the end", "to,comment\n1,\"last\"", {}},
      {"a bad byte late", "to,comment\n1,ok\n2,Пуск\n3,a\xFF\n", {}},
      {"a cut character at the end", "to,comment\n1,ok\n2,\xD0", {}},
      {"a bad row late", "to,command\n1,3\n2,3\n3,0x1FF\n4,3\n", {}},
      {"an unclosed quote", "to,comment\n1,\"open\n2,3\n", {}},
      {"no request", "# only\nto,command\n\n", {}},
      {"nothing", "", {}},
      {"beyond the limit", "to\n1\n2\n3\n", {.maxRequests = 2}},
      {"corrupt for rows without their own", "to,corrupt\n1,\n2,no-break\n",
       {.corrupt = protocol::Corruption{protocol::Corruption::Kind::Truncate, 4, {}}}},
  };
  for (const StreamCase& c : cases) {
    const ListFile file(c.text);
    Reading whole = Whole(c.text, file.Name(), c.defaults);
    // A default corruption is expected on the stream's rows, so it is filled in here for rows of
    // the whole parse that have none. The row with `no-break` keeps its own.
    if (c.defaults.corrupt) {
      for (exchange::RunRequest& r : whole.requests) {
        if (!r.corrupt) r.corrupt = c.defaults.corrupt;
      }
    }
    // Pieces of 1 byte split every Cyrillic letter and the three-byte order mark, the odd sizes
    // shift the cuts along the text, and 64 KiB takes each of these lists in one read.
    for (const std::size_t piece : {1, 2, 3, 5, 7, 64 * 1024}) {
      const std::string context = std::string(c.what) + ", pieces of " + std::to_string(piece);
      const Reading streamed = Streamed(file, c.defaults, piece);
      // This also covers lists without an error: both sides are then empty, so a refusal from the
      // stream alone fails here.
      EXPECT_EQ(streamed.error, whole.error) << context;
      // A refusal may come after the rows before it: those are compared by
      // the cases without one.
      if (whole.error.empty()) ExpectSameRequests(streamed.requests, whole.requests, context);
    }
  }
}

// A long list starts with its first rows read; the rest comes as it is
// asked for, and a bad row there ends the list at it, the rows before it
// still there.
TEST(StreamedLists, TheFirstRowsBeforeTheRestAndABadRowLaterEndsTheListThere) {
  std::string text = "to,command\n";
  for (int i = 0; i < 200; ++i) text += "1,3\n";
  text += "2,0x1FF\n3,3\n";
  const ListFile file(text);
  // Asks for 10 rows at first, in pieces of 16 bytes. A row takes 4 bytes, so a piece holds about
  // four, and reading can stop soon after the tenth: hence the bounds of 10 and 50 below.
  const auto list = exchange::FrameListStream::Open(file.Path(), {}, 10, 16);
  EXPECT_GE(list->Read(), 10u);
  EXPECT_LT(list->Read(), 50u);
  EXPECT_FALSE(list->Whole());
  // The bad row is in the file already but has not been reached, so there is nothing to report
  // yet.
  EXPECT_EQ(list->Failure(), "");
  ASSERT_NE(list->At(199), nullptr);
  EXPECT_EQ(list->At(199)->line, 201u);
  EXPECT_EQ(list->At(200), nullptr);
  EXPECT_EQ(list->Failure(), file.Name() + ":202:3: expected a command (0..255), not '0x1FF'");
  // The good row behind the bad one is not read, and the list does not count as whole, although
  // nothing more will come.
  EXPECT_EQ(list->Read(), 200u);
  EXPECT_FALSE(list->Whole());
  // The rows read stay, for a report.
  ASSERT_NE(list->At(0), nullptr);
  EXPECT_EQ(list->At(0)->line, 2u);
}

// With the default arguments a short list is read to its end inside Open. Its bad row is therefore
// thrown there, before the caller has any request in hand, and not left for Failure.
TEST(StreamedLists, AShortListIsReadWholeBeforeAnythingIsSentAndItsBadRowRefused) {
  const ListFile good("to,command\n1,3\n2,3\n");
  const auto list = exchange::FrameListStream::Open(good.Path());
  EXPECT_TRUE(list->Whole());
  EXPECT_EQ(list->Read(), 2u);
  const ListFile bad("to,command\n1,3\n2,0x1FF\n");
  EXPECT_THROW(exchange::FrameListStream::Open(bad.Path()), FrameListError);
  EXPECT_THROW(exchange::FrameListStream::Open(std::filesystem::temp_directory_path()), FrameListError);
  EXPECT_THROW(exchange::FrameListStream::Open("/nonexistent/list.csv"), FrameListError);
}

TEST(StreamedLists, RequestsKeptCompactlyTakeAFewBytesEach) {
  std::string text = "to,command,data\n";
  for (int i = 0; i < 100'000; ++i) text += "1,3,01 02\n";
  const ListFile file(text);
  const auto list = exchange::FrameListStream::Open(file.Path());
  // Read is asked right after Open, without any At, so by default Open itself takes in at least
  // this many rows. It also makes sure that the division below is not by zero.
  ASSERT_EQ(list->Read(), 100'000u);
  // The request's bytes and a few more: its header, line and lengths, and
  // its place in the index.
  EXPECT_LE(list->Bytes() / list->Read(), 2u + 32u);
}

}  // namespace
