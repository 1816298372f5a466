/*
 * Runs PcapngWriter against real files and decodes what it leaves with a small reader written
 * here: Blocks cuts a file into blocks, Options lists the options at a block's end, and Le16 and
 * Le32 read the numbers. The cases cover the file layout at two timestamp resolutions, how a
 * splitter event becomes a packet with flags and times, when buffered bytes reach the file, and
 * what is reported when opening or writing fails. Packets only view their bytes, so a test keeps
 * the byte vector alive until Write returns. The disk-full cases run in a child process, because
 * they lower a limit of the whole process.
 */
#include "exchange/capture/Pcapng.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"

namespace {

using exchange::PcapngOptions;
using exchange::PcapngWriter;
using exchange::PcapPacket;
using exchange::PcapResolution;
using exchange::PcapStatus;
using Bytes = std::vector<std::uint8_t>;

// Owns a fresh folder for one test. The tests declare it before any writer, so the writer is
// destroyed first and the folder goes last.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pcapng-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not the literal
    // itself.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty,
// which then shows as zero blocks.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the vector. The top
// byte is widened to unsigned before its shift, since 0x80 << 24 does not fit a signed int.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// One block of a file: its type, and its body (after type and length, before
// the trailing length).
struct Block {
  // Read from the block's first four bytes, for instance 6 for a packet block.
  std::uint32_t type;
  Bytes body;
};

// Splits a file into blocks, checking that every block's two length fields
// agree and that blocks fill the file exactly.
std::vector<Block> Blocks(const Bytes& file) {
  std::vector<Block> blocks;
  std::size_t at = 0;
  while (at < file.size()) {
    // Twelve bytes are the smallest block: type, length and the repeated length. EXPECT only
    // records the failure and goes on, so the break after it is what keeps Le32 inside the file.
    EXPECT_LE(at + 12, file.size());
    if (at + 12 > file.size()) break;
    const std::uint32_t length = Le32(file, at + 4);
    EXPECT_EQ(length % 4, 0u);
    EXPECT_LE(at + length, file.size());
    // A length under 12 must end the loop as well: with 0, `at` would never move on.
    if (length < 12 || at + length > file.size()) break;
    EXPECT_EQ(Le32(file, at + length - 4), length);
    // The body leaves out 8 bytes in front and 4 behind, so a block of length 32 gives a body of
    // 20 bytes.
    blocks.push_back({Le32(file, at), Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                            file.begin() + static_cast<std::ptrdiff_t>(at + length - 4))});
    at += length;
  }
  return blocks;
}

// The options of a block body from `at`: code -> value.
std::vector<std::pair<std::uint16_t, std::string>> Options(const Bytes& body, std::size_t at) {
  std::vector<std::pair<std::uint16_t, std::string>> options;
  // An option needs four bytes for its code and length. A body without options, or one that ends
  // without an end mark, stops here.
  while (at + 4 <= body.size()) {
    const std::uint16_t code = Le16(body, at);
    const std::uint16_t length = Le16(body, at + 2);
    // Code 0 marks the end of the options; what follows it is not looked at.
    if (code == 0) break;
    options.emplace_back(code, std::string(body.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                           body.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)));
    // The length field counts the value without its padding, but the next option starts on a
    // multiple of four. The 15 bytes of "250000 baud 8N2" are padded to (15 + 3) & ~3 = 16, so the
    // step is 20.
    at += 4 + ((length + 3u) & ~3u);
  }
  return options;
}

struct ResolutionCase {
  const char* name;
  PcapResolution resolution;
  std::uint64_t timestamp;  // in the file's units
  // The value of the interface's resolution option, a negative power of ten: 6 for microseconds, 9
  // for nanoseconds.
  char tsresol;
};

class Layout : public ::testing::TestWithParam<ResolutionCase> {};

// Writes one packet with every field set that the layout shows, then walks the three blocks
// expected: section header, interface, packet. The ASSERTs on counts and types come before the
// reads at fixed offsets, which would otherwise look into the wrong block.
TEST_P(Layout, BlocksAsWiresharkReadsThem) {
  const ResolutionCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("capture.pcapng");
  PcapngOptions options;
  options.resolution = c.resolution;
  options.comment = "250000 baud 8N2";
  options.interfaceName = "/dev/ttyUSB0";
  PcapStatus status;
  auto writer = PcapngWriter::Open(path, options, status);
  ASSERT_TRUE(writer) << status.reason;

  const Bytes frame = protocol::MakeFrame({1, 16, 7, 3, 0x1234}, Bytes{0x01});
  PcapPacket packet;
  // The last three digits tell the resolutions apart: in microseconds the 789 is cut off, not
  // rounded up, leaving ...123456.
  packet.timeNs = 1797933600123456789LL;
  // Four different bytes, so that a wrong byte order in the file would show.
  packet.durationUs = 0x01020304;
  packet.direction = exchange::PcapDirection::DeviceToMaster;
  packet.flags = exchange::PcapFlag::BreakBefore | exchange::PcapFlag::ChecksumOk;
  packet.bytes = frame;
  packet.comment = "first";
  ASSERT_TRUE(writer->Write(packet));
  // Closing hands over what still waits in the buffer; the file is read back only after that.
  ASSERT_TRUE(writer->Close());

  const std::vector<Block> blocks = Blocks(ReadAll(path));
  ASSERT_EQ(blocks.size(), 3u);

  ASSERT_EQ(blocks[0].type, 0x0A0D0D0Au);
  // The byte-order mark. Reading it little-endian and getting this value shows that the section
  // was written little-endian, which the rest of the checks rely on.
  EXPECT_EQ(Le32(blocks[0].body, 0), 0x1A2B3C4Du);
  EXPECT_EQ(Le16(blocks[0].body, 4), 1);
  EXPECT_EQ(Le16(blocks[0].body, 6), 0);
  // The options follow 16 fixed bytes: the mark, the two version numbers and an eight-byte section
  // length.
  const auto section = Options(blocks[0].body, 16);
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[0], (std::pair<std::uint16_t, std::string>{1, "250000 baud 8N2"}));
  EXPECT_EQ(section[1], (std::pair<std::uint16_t, std::string>{4, "rs485-monitor"}));

  ASSERT_EQ(blocks[1].type, 1u);
  EXPECT_EQ(Le16(blocks[1].body, 0), exchange::PcapLinkType);
  // Eight fixed bytes come first here: link type, two reserved bytes and the capture length limit.
  const auto interface = Options(blocks[1].body, 8);
  ASSERT_EQ(interface.size(), 2u);
  EXPECT_EQ(interface[0], (std::pair<std::uint16_t, std::string>{2, "/dev/ttyUSB0"}));
  EXPECT_EQ(interface[1], (std::pair<std::uint16_t, std::string>{9, std::string(1, c.tsresol)}));

  ASSERT_EQ(blocks[2].type, 6u);
  const Bytes& epb = blocks[2].body;
  EXPECT_EQ(Le32(epb, 0), 0u);
  // The timestamp is stored as two 32-bit halves, the high one first, although each half is
  // little-endian in itself.
  EXPECT_EQ((std::uint64_t{Le32(epb, 4)} << 32) | Le32(epb, 8), c.timestamp);
  const std::uint32_t captured = Le32(epb, 12);
  EXPECT_EQ(captured, exchange::PseudoHeaderSize + frame.size());
  // Captured and original length are equal: the packet is stored uncut, and the pseudo header
  // counts in both.
  EXPECT_EQ(Le32(epb, 16), captured);
  const Bytes data(epb.begin() + 20, epb.begin() + 20 + captured);
  // The last four bytes are durationUs, lowest byte first: 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{1, 8, 2, 0x03, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(Bytes(data.begin() + 8, data.end()), frame);
  // The packet data is padded to a multiple of four before the options. A captured length of 19,
  // for example, puts them at 20 + 20 = 40.
  const auto packetOptions = Options(epb, 20 + ((captured + 3u) & ~3u));
  ASSERT_EQ(packetOptions.size(), 1u);
  EXPECT_EQ(packetOptions[0], (std::pair<std::uint16_t, std::string>{1, "first"}));
}

// Both cases write the same instant, so only the timestamp and the resolution option may differ
// between them.
INSTANTIATE_TEST_SUITE_P(Resolutions, Layout,
                         ::testing::Values(ResolutionCase{"Micro", PcapResolution::Microseconds,
                                                          1797933600123456ULL, 6},
                                           ResolutionCase{"Nano", PcapResolution::Nanoseconds,
                                                          1797933600123456789ULL, 9}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// One splitter event, given by the fields that bear on the flags, and the flag byte expected from
// it.
struct FlagCase {
  const char* name;
  protocol::SplitKind kind;
  protocol::FrameVerdict verdict;
  bool breakBefore, framingError, parityError;
  std::uint8_t flags;
};

class Flags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(Flags, FromTheSplittersEvent) {
  const FlagCase& c = GetParam();
  protocol::SplitEvent event;
  event.kind = c.kind;
  event.verdict = c.verdict;
  event.breakBefore = c.breakBefore;
  event.framingError = c.framingError;
  event.parityError = c.parityError;
  EXPECT_EQ(exchange::PcapFlagsOf(event), c.flags);
}

namespace F = exchange::PcapFlag;
using protocol::FrameVerdict;
using protocol::SplitKind;
// The verdict counts only for frames: Noise and BreakAlone carry Ok, yet expect no ChecksumOk.
// BreakAlone also has breakBefore false, so its BreakBefore flag has to come from the kind.
INSTANTIATE_TEST_SUITE_P(
    Events, Flags,
    ::testing::Values(FlagCase{"Ok", SplitKind::Frame, FrameVerdict::Ok, false, false, false, F::ChecksumOk},
                      FlagCase{"BadAfterBreak", SplitKind::Frame, FrameVerdict::BadChecksum, true, false, false,
                               F::ChecksumBad | F::BreakBefore},
                      FlagCase{"PartialWithErrors", SplitKind::Frame, FrameVerdict::Partial, false, true, true,
                               F::Partial | F::FramingError | F::ParityError},
                      FlagCase{"Noise", SplitKind::Noise, FrameVerdict::Ok, false, true, false, F::Noise | F::FramingError},
                      FlagCase{"BreakAlone", SplitKind::Break, FrameVerdict::Ok, false, false, false, F::BreakBefore}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The event's times are offsets from a start given in nanoseconds. A start at 1500 us adds
// 1,500,000 ns, and the duration is 1940 - 1500 = 440 us.
TEST(PcapngWriter, PacketOfAnEventTakesItsTimes) {
  protocol::SplitEvent event;
  event.kind = SplitKind::Frame;
  event.bytes = {0xA5, 0x0A};
  event.start = std::chrono::microseconds(1500);
  event.end = std::chrono::microseconds(1940);
  const PcapPacket packet = exchange::PcapPacketOf(event, 1000000000, exchange::PcapDirection::MasterToDevice);
  EXPECT_EQ(packet.timeNs, 1000000000 + 1500000);
  EXPECT_EQ(packet.durationUs, 440u);
  EXPECT_EQ(packet.direction, exchange::PcapDirection::MasterToDevice);
  // The same address means that the packet views the event's bytes and does not copy them, so the
  // event has to outlive the packet.
  EXPECT_EQ(packet.bytes.data(), event.bytes.data());
}

struct OpenFailure {
  const char* name;
  const char* path;
  const char* reason;
};

class Refused : public ::testing::TestWithParam<OpenFailure> {};

// The reason is compared whole: the path as given, a colon and the system's text for the error.
TEST_P(Refused, OpenSaysWhy) {
  const OpenFailure& c = GetParam();
  PcapStatus status;
  EXPECT_FALSE(PcapngWriter::Open(c.path, {}, status));
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.reason, std::string(c.path) + ": " + c.reason);
}

INSTANTIATE_TEST_SUITE_P(Files, Refused,
                         ::testing::Values(OpenFailure{"NoFolder", "/nonexistent/capture.pcapng", "No such file or directory"},
                                           OpenFailure{"Folder", "/tmp", "Is a directory"},
                                           // The headers are written through at once, so a full disk
                                           // is known before the first packet.
                                           OpenFailure{"FullDisk", "/dev/full", "No space left on device"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The packet returned still views the caller's bytes. A temporary vector will do only when the
// packet is used up in the same expression, as in writer->Write(SomePacket({0xA5})).
PcapPacket SomePacket(const Bytes& bytes) {
  PcapPacket packet;
  packet.timeNs = 1;
  packet.bytes = bytes;
  return packet;
}

TEST(PcapngWriter, WhatWaitsReachesTheFileByTheInterval) {
  TempDir dir;
  const std::string path = dir.File("growing.pcapng");
  PcapStatus status;
  auto writer = PcapngWriter::Open(path, {}, status);
  ASSERT_TRUE(writer);
  // What Open itself wrote; the sizes later on are measured against it.
  const auto headers = std::filesystem::file_size(path);
  const Bytes frame = protocol::MakeFrame({1, 16, 7, 3, 0}, {});

  // Within the interval a packet waits; a flush, or the interval passing,
  // hands it to the file.
  ASSERT_TRUE(writer->Write(SomePacket(frame)));
  EXPECT_GT(writer->Waiting(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), headers);
  ASSERT_TRUE(writer->Flush());
  EXPECT_EQ(writer->Waiting(), 0u);
  const auto one = std::filesystem::file_size(path);
  EXPECT_GT(one, headers);

  // Whatever the interval, a buffer's worth is written at once.
  const Bytes big(1000, 0x11);
  // The payload alone exceeds the limit by more than the division rounds off, so the buffer has to
  // be written out at least once. With a limit of 65536 this would be 65 + 10 = 75 packets, or
  // 75,000 bytes.
  const std::size_t packets = exchange::PcapBufferLimit / big.size() + 10;
  for (std::size_t i = 0; i < packets; ++i) ASSERT_TRUE(writer->Write(SomePacket(big)));
  EXPECT_GE(std::filesystem::file_size(path), one + exchange::PcapBufferLimit);
  EXPECT_LT(writer->Waiting(), exchange::PcapBufferLimit);
  // The one more is the frame that was flushed earlier: the count covers the writer's whole life,
  // not what waits.
  EXPECT_EQ(writer->Packets(), packets + 1);

  // With no interval every packet is in the file as soon as it is written.
  PcapngOptions now;
  now.flushInterval = std::chrono::milliseconds(0);
  auto eager = PcapngWriter::Open(dir.File("eager.pcapng"), now, status);
  ASSERT_TRUE(eager);
  const auto before = std::filesystem::file_size(dir.File("eager.pcapng"));
  ASSERT_TRUE(eager->Write(SomePacket(frame)));
  EXPECT_EQ(eager->Waiting(), 0u);
  EXPECT_GT(std::filesystem::file_size(dir.File("eager.pcapng")), before);
}

TEST(PcapngWriter, ClosedWriterTakesNoMore) {
  TempDir dir;
  PcapStatus status;
  auto writer = PcapngWriter::Open(dir.File("closed.pcapng"), {}, status);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Close());
  const PcapStatus after = writer->Write(SomePacket({0xA5}));
  EXPECT_FALSE(after.ok);
  EXPECT_NE(after.reason.find("closed"), std::string::npos);
}

// Writes to a file that cannot grow past 4 KiB (a file size limit stands in
// for a full disk); 0 when the failure was reported as it should be.
int WriteUntilTheLimit(const std::string& path) {
  // By default the signal for passing the size limit ends the process. Ignored, it lets the write
  // fail with an error, which is the path under test.
  std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, and an ordinary process cannot raise it again. This function
  // must therefore run only in a child that ends afterwards.
  const rlimit limit{4096, 4096};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  PcapngOptions options;
  // With no interval each packet goes to the file within its own Write, so the failure shows at
  // the call that caused it.
  options.flushInterval = std::chrono::milliseconds(0);
  PcapStatus status;
  auto writer = PcapngWriter::Open(path, options, status);
  if (!writer) return 3;
  const Bytes bytes(200, 0x11);
  int written = 0;
  // At most 19 packets of 208 bytes, pseudo header included, fit in 4096, so reaching 100 means
  // that a failure went unreported.
  for (; written < 100; ++written) {
    status = writer->Write(SomePacket(bytes));
    if (!status) break;
  }
  if (written == 100 || status.reason != path + ": File too large") return 4;
  // The failure has to stick: the next Write gives the same reason, and Close may not report
  // success either. Each check returns its own number, which the death test prints as the exit
  // code.
  const PcapStatus again = writer->Write(SomePacket(bytes));
  if (again.ok || again.reason != status.reason) return 5;
  if (writer->Close().ok) return 6;
  return 0;
}

// The write that meets the limit says so with the system's reason, and every
// later write says the same: nothing is lost in silence.
TEST(PcapngWriterDeathTest, FileThatCannotGrowIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir.File("limited.pcapng");
  EXPECT_EXIT(std::_Exit(WriteUntilTheLimit(path)), ::testing::ExitedWithCode(0), "");
}

// What a program prints, errors too, and whether it exited 0.
std::pair<bool, std::string> Output(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {false, "cannot start " + command};
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  return {::pclose(pipe) == 0, text};
}

// The disk filled in the middle of a block: the file is cut back to its
// last whole one, and Wireshark reads every packet in it without a word of
// a packet cut short.
TEST(PcapngWriterDeathTest, FileThatCannotGrowEndsWithAWholeBlock) {
  // Forked, not run again: the child writes the file this test made a folder for.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::string path = dir.File("cut.pcapng");
  // _Exit leaves without running destructors, so the child's copy of `dir` does not remove the
  // folder that the parent reads next.
  EXPECT_EXIT(std::_Exit(WriteUntilTheLimit(path)), ::testing::ExitedWithCode(0), "");
  // Blocks fails the test by itself if the file ends inside a block; the count below only makes
  // sure that some packets were written before the limit.
  const std::vector<Block> blocks = Blocks(ReadAll(path));
  const auto packets = std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.type == 6; });
  EXPECT_GT(packets, 0);
#ifdef RS485_TSHARK
  // Runs only when the build names a tshark program. Without one, the check of the blocks above is
  // the whole test.
  const auto [read, text] = Output(std::string(RS485_TSHARK) + " -r " + path + " -T fields -e frame.number");
  EXPECT_TRUE(read) << text;
  EXPECT_EQ(text.find("cut short"), std::string::npos) << text;
  // One frame number a line for each packet read.
  std::istringstream lines(text);
  std::ptrdiff_t numbers = 0;
  for (std::string line; std::getline(lines, line);) {
    // Error output is mixed into the text, so only lines made up entirely of digits count as frame
    // numbers.
    numbers += !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  EXPECT_EQ(numbers, packets) << text;
#endif
}

}  // namespace
