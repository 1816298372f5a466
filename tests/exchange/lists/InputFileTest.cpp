// Inputs that are no regular file: a FIFO nobody writes to is waited on until
// the stop, a FIFO written and closed reads as a file does, a device that
// never ends is cut at the stated bound.
#include "exchange/lists/InputFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "exchange/lists/DeviceTable.h"
#include "exchange/lists/FrameList.h"
#include "tests/support/Fifo.h"

namespace {

using namespace std::chrono_literals;

// Long enough for any machine, sanitizers included; a hang runs into it.
constexpr auto Deadline = 10s;

std::string ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const exchange::TableError& e) {
    return e.what();
  }
  return "accepted";
}

using testsupport::Fifo;

TEST(FifoInputs, AFifoNobodyWritesToIsWaitedOnUntilTheStop) {
  Fifo fifo("devices-fifo.csv");
  exchange::ReadStop stop;
  auto reading = std::async(std::launch::async, [&] {
    return ErrorOf([&] { exchange::ReadDeviceTable(fifo.Path(), &stop); });
  });
  ASSERT_TRUE(fifo.OpenWriterOnceRead(Deadline));
  EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout) << "a FIFO with a writer and no bytes yet has not ended";
  stop.Stop();
  ASSERT_EQ(reading.wait_for(Deadline), std::future_status::ready);
  EXPECT_EQ(reading.get(), fifo.Path() + ": not read: interrupted");
}

TEST(FifoInputs, AFifoWrittenAndClosedReadsAsAFile) {
  Fifo fifo("devices-written.csv");
  auto reading = std::async(std::launch::async, [&] { return exchange::ReadDeviceTable(fifo.Path()).rules.size(); });
  ASSERT_TRUE(fifo.OpenWriterOnceRead(Deadline));
  ASSERT_TRUE(fifo.Write("to,command\n1,3\n"));
  ASSERT_TRUE(fifo.Write("2,4\n"));
  fifo.CloseWriter();
  ASSERT_EQ(reading.wait_for(Deadline), std::future_status::ready);
  EXPECT_EQ(reading.get(), 2u);
}

// A list that stalls in its middle ends where it is when stopped: the rows
// before stay, and it is no fault of the list's.
TEST(FifoInputs, AStreamedListStoppedWhileItWaitsEndsWithoutAFault) {
  Fifo fifo("list-fifo.csv");
  exchange::ReadStop stop;
  auto opening = std::async(std::launch::async, [&] {
    return exchange::FrameListStream::Open(fifo.Path(), {.stop = &stop}, 1);
  });
  ASSERT_TRUE(fifo.OpenWriterOnceRead(Deadline));
  ASSERT_TRUE(fifo.Write("to,command\n1,3\n2,3\n"));
  ASSERT_EQ(opening.wait_for(Deadline), std::future_status::ready);
  const auto list = opening.get();
  auto rest = std::async(std::launch::async, [&] { return list->At(5) == nullptr; });
  EXPECT_EQ(rest.wait_for(100ms), std::future_status::timeout) << "the list waits for its writer";
  stop.Stop();
  ASSERT_EQ(rest.wait_for(Deadline), std::future_status::ready);
  EXPECT_TRUE(rest.get());
  EXPECT_EQ(list->Read(), 2u);
  EXPECT_EQ(list->Failure(), "");
}

struct RefusedInput {
  const char* what;
  std::string path;
  std::function<void(const std::string&)> read;
  std::string error;
};

TEST(Inputs, WhatCannotBeATableIsRefusedInOneWording) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const auto table = [](const std::string& p) { exchange::ReadDeviceTable(p); };
  const auto list = [](const std::string& p) { exchange::FrameListStream::Open(p); };
  const RefusedInput cases[] = {
      {"a folder as a table", folder, table, folder + ": is a directory, not a device table"},
      {"a folder as a list", folder, list, folder + ": is a directory, not a frame list"},
      {"no file", "/nonexistent/devices.csv", table, "/nonexistent/devices.csv: cannot be read: No such file or directory"},
      {"a device that never ends, as a table", "/dev/zero", table,
       "/dev/zero:1:1: expected text, not a NUL byte (0x00): is this a CSV file?"},
      {"a device that never ends, as a list", "/dev/zero", list,
       "/dev/zero:1:1: expected text, not a NUL byte (0x00): is this a CSV file?"},
  };
  for (const RefusedInput& c : cases) EXPECT_EQ(ErrorOf([&] { c.read(c.path); }), c.error) << c.what;
}

// Read a piece at a time and let go: the bound is on what is read, so the
// test holds no more than a piece.
TEST(Inputs, WhatIsNoRegularFileIsReadToTheStatedBound) {
  exchange::InputFile zero("/dev/zero", "device table");
  std::string piece(exchange::InputPieceBytes, '\0');
  std::uint64_t total = 0;
  const std::string error = ErrorOf([&] {
    for (std::size_t n; (n = zero.Read(piece.data(), piece.size())) > 0;) total += n;
  });
  EXPECT_EQ(error, "/dev/zero: expected at most 1073741824 bytes from what is no regular file: save the device table to "
                   "a file");
  EXPECT_EQ(total, exchange::MaxStreamBytes + 1);
}

}  // namespace
