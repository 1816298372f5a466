// Records written in blocks: nothing reaches the file until a block is full,
// the first record has waited the flush interval, or the end; what reaches it
// is whole records only; with no interval each record goes at once.
#include "exchange/records/BufferedOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempFile.h"

namespace {

using namespace std::chrono_literals;
using exchange::BufferedOutput;
using exchange::OutputFile;

// Opens the file afresh on each call, so it sees only bytes that have reached the file, not those
// the output still holds.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<OutputFile> Opened(const std::string& path) {
  std::string error;
  std::unique_ptr<OutputFile> file = OutputFile::Open(path, OutputFile::Mode::Truncate, error);
  EXPECT_TRUE(file) << error;
  return file;
}

TEST(BufferedOutput, RecordsWaitForTheIntervalAndGoWhole) {
  const testsupport::TempFile path("blocks.txt");
  BufferedOutput out(Opened(path.Path()), 100ms);
  // Taken before the first write, so start + 50ms is less than the 100 ms interval after the first
  // record, however slowly the test runs.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(out.Write("one\n"));
  ASSERT_TRUE(out.Write("two\n"));
  EXPECT_EQ(Content(path.Path()), "");
  ASSERT_TRUE(out.FlushIfDue(start + 50ms));
  EXPECT_EQ(Content(path.Path()), "");
  // Counted from now, which is after both writes, so the first record has waited at least the
  // whole interval; handing in the time spares the test a sleep.
  ASSERT_TRUE(out.FlushIfDue(std::chrono::steady_clock::now() + 100ms));
  EXPECT_EQ(Content(path.Path()), "one\ntwo\n");
  ASSERT_TRUE(out.Write("three\n"));
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(Content(path.Path()), "one\ntwo\nthree\n");
  EXPECT_EQ(out.Waiting(), 0u);
}

TEST(BufferedOutput, AFullBlockIsWrittenWholeRecordsOnly) {
  const testsupport::TempFile path("blocks.txt");
  BufferedOutput out(Opened(path.Path()), 100ms);
  const std::string record(100, 'r');
  std::size_t written = 0;
  while (Content(path.Path()).empty()) {
    ASSERT_TRUE(out.Write(record + "\n"));
    ++written;
    // Bounds the loop: a record is 101 bytes with its newline, and if nearly two blocks' worth
    // goes in with nothing in the file, the test fails instead of running on.
    ASSERT_LT(written * 101, 2 * exchange::RecordBlockBytes);
  }
  const std::string content = Content(path.Path());
  EXPECT_GE(content.size(), exchange::RecordBlockBytes);
  EXPECT_EQ(content.size() % 101, 0u);
  EXPECT_EQ(content.back(), '\n');
}

TEST(BufferedOutput, TheEndWritesWhatWaits) {
  const testsupport::TempFile path("blocks.txt");
  {
    // The inner scope destroys the output before the file is read, so it is the destructor that
    // has to write the record.
    BufferedOutput out(Opened(path.Path()), 100ms);
    ASSERT_TRUE(out.Write("last\n"));
  }
  EXPECT_EQ(Content(path.Path()), "last\n");
}

TEST(BufferedOutput, WithoutAnIntervalEachRecordGoesAtOnce) {
  const testsupport::TempFile path("blocks.txt");
  BufferedOutput out(Opened(path.Path()), 0ms);
  ASSERT_TRUE(out.Write("now\n"));
  EXPECT_EQ(Content(path.Path()), "now\n");
}

// On Linux /dev/full can be opened but fails writes for lack of space. The first Write only
// buffers and so succeeds, the error surfaces at Flush, and the next record is refused.
TEST(BufferedOutput, AFailedBlockIsTold) {
  std::string error;
  std::unique_ptr<OutputFile> full = OutputFile::Open("/dev/full", OutputFile::Mode::Append, error);
  if (!full) GTEST_SKIP() << error;
  BufferedOutput out(std::move(full), 100ms);
  EXPECT_TRUE(out.Write("taken\n"));
  EXPECT_FALSE(out.Flush());
  EXPECT_TRUE(out.Failed());
  EXPECT_NE(out.Error().find("/dev/full"), std::string::npos) << out.Error();
  EXPECT_FALSE(out.Write("refused\n"));
}

}  // namespace
