// Frames broken on purpose: what goes on the line, checked by a reading of the
// wire of this test's own, what the record holds, and the verdict a row that
// expects silence gets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "exchange/lists/FrameList.h"
#include "exchange/records/Writers.h"
#include "exchange/runs/Run.h"
#include "protocol/Corruption.h"
#include "protocol/HexText.h"
#include "sim/SimBackend.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The fixture registers the adapter under this description and each plan asks for it by the same
// text, so the two must stay equal or the run finds no adapter.
constexpr char Adapter[] = "RS485 Test A";

// The frame as the device's firmware would read it, written here from the
// frame's description rather than with the program's own code.
struct WireFrame {
  bool breakFirst = false;
  std::size_t writes = 0;
  Bytes bytes;
  // Zero stands for a frame too short to have the byte, so a truncated frame can be asked without
  // reading out of range.
  std::size_t LengthField() const { return bytes.size() > 1 ? bytes[1] : 0; }
  // Sums the bytes actually written, not as many as the length field claims, so a frame with a
  // wrong length can still have a right checksum. The last two bytes are the checksum, high byte
  // first. For 01 0A the sum goes 0xD2, then 0xD2 + 10 * 211 = 0x910, xor 0x0A = 0x91A, so 01 0A
  // 09 1A is right.
  bool ChecksumRight() const {
    if (bytes.size() < 3) return false;
    std::uint16_t c = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
      // The product is computed as int, and the cast keeps the sum modulo 65536.
      c = static_cast<std::uint16_t>(c + bytes[i] * 211);
      c = static_cast<std::uint16_t>(c ^ bytes[i]);
    }
    return bytes[bytes.size() - 2] == (c >> 8) && bytes.back() == (c & 0xFF);
  }
};

// Joins the bytes of the writes in call order, so a frame sent in pieces reads as one and only the
// write count tells them apart. It takes the whole call history, which is one frame's worth only
// after a single step.
WireFrame OnTheWire(const std::vector<sim::Call>& calls) {
  WireFrame w;
  for (const sim::Call& c : calls) {
    // Only a break set before the first write counts as leading the frame.
    if (c.op == sim::Op::SetBreakOn && w.writes == 0) w.breakFirst = true;
    if (c.op != sim::Op::Write) continue;
    ++w.writes;
    w.bytes.insert(w.bytes.end(), c.bytes.begin(), c.bytes.end());
  }
  return w;
}

struct CorruptCase {
  std::string name;
  std::string corrupt;
  // A plain function pointer, so the lambdas given here can't capture; what they need comes in as
  // the intact frame and the one sent.
  void (*check)(const Bytes& whole, const WireFrame& wire);
};

class Corrupted : public testing::TestWithParam<CorruptCase> {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<sim::SimBackend>();
    backend->AddAdapter(Adapter, {1});
    // The pointer is taken before ownership moves to the installed backend, and is how the test
    // reads the calls later.
    sim = backend.get();
    d2xx::InstallBackend(std::move(backend));
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }
  sim::SimBackend* sim = nullptr;
};

TEST_P(Corrupted, GoesOnTheLineAsAskedAndIsRecordedSo) {
  const CorruptCase& c = GetParam();
  const std::string list = "to,from,command,data,expect,corrupt\n1,16,3,01 02 03 04,none,\"" + c.corrupt + "\"\n";
  exchange::RunPlan plan;
  plan.device = Adapter;
  plan.requests = exchange::ParseFrameList(list, "list.csv");
  ASSERT_TRUE(plan.requests[0].corrupt);
  // The intact frame for the same row: 10 bytes of framing and 4 of data make 14. Its third field,
  // the transaction, is 0 like that of the run's first request; otherwise the cases that compare
  // bytes exactly would fail.
  const Bytes whole = protocol::MakeFrame({1, 16, 0, 3, 0}, Bytes{1, 2, 3, 4});
  exchange::Run run(std::move(plan));
  std::optional<exchange::Record> record = run.Step();
  ASSERT_TRUE(record);
  const WireFrame wire = OnTheWire(sim->Calls());
  c.check(whole, wire);
  // The record has to hold the corrupted bytes as sent, not the frame that was meant.
  EXPECT_EQ(Bytes(record->Request().begin(), record->Request().end()), wire.bytes);
  EXPECT_EQ(record->corruption, c.corrupt);
  // The monitor's text shows what went out, whatever its length field says,
  // and its verdict line names the corruption.
  const std::string text = exchange::MakeRecordFormatter(exchange::RecordFormat::Text)->Format(*record);
  EXPECT_EQ(text.substr(0, text.find('\n')), protocol::HexLine(wire.bytes)) << text;
  const std::string verdict = "verdict: " + std::string(protocol::VerdictName(record->Verdict()));
  EXPECT_NE(text.find(verdict + ", sent corrupted (" + c.corrupt + ")"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Corrupted,
    testing::Values(
        CorruptCase{"BadChecksum", "bad-checksum",
                    [](const Bytes& whole, const WireFrame& w) {
                      EXPECT_TRUE(w.breakFirst);
                      EXPECT_EQ(w.bytes.size(), whole.size());
                      EXPECT_EQ(w.LengthField(), whole.size());
                      EXPECT_FALSE(w.ChecksumRight());
                    }},
        CorruptCase{"LongerLength", "length:+3",
                    [](const Bytes& whole, const WireFrame& w) {
                      EXPECT_EQ(w.bytes.size(), whole.size());
                      // 14 + 3 = 17 in the length byte while 14 bytes go out. The checksum is
                      // still right because it covers the changed length, so the length is the
                      // only fault.
                      EXPECT_EQ(w.LengthField(), whole.size() + 3);
                      EXPECT_TRUE(w.ChecksumRight());
                    }},
        CorruptCase{"ShorterLength", "length:-1",
                    [](const Bytes& whole, const WireFrame& w) {
                      EXPECT_EQ(w.LengthField(), whole.size() - 1);
                      EXPECT_TRUE(w.ChecksumRight());
                    }},
        CorruptCase{"Truncated", "truncate:5",
                    [](const Bytes& whole, const WireFrame& w) { EXPECT_EQ(w.bytes, Bytes(whole.begin(), whole.begin() + 5)); }},
        CorruptCase{"NoBreak", "no-break",
                    [](const Bytes& whole, const WireFrame& w) {
                      EXPECT_FALSE(w.breakFirst);
                      EXPECT_EQ(w.bytes, whole);
                      EXPECT_TRUE(w.ChecksumRight());
                    }},
        CorruptCase{"Extra", "extra:00 FF",
                    [](const Bytes& whole, const WireFrame& w) {
                      // The extra bytes follow the checksum, where ChecksumRight would take them
                      // for it; hence the comparison with the whole frame.
                      Bytes expected = whole;
                      expected.push_back(0x00);
                      expected.push_back(0xFF);
                      EXPECT_EQ(w.bytes, expected);
                    }},
        CorruptCase{"Gap", "gap:300",
                    [](const Bytes& whole, const WireFrame& w) {
                      EXPECT_TRUE(w.breakFirst);
                      // The joined bytes equal an intact frame, so the second write is the only
                      // sign of the gap here. Its duration isn't measured.
                      EXPECT_EQ(w.writes, 2u);
                      EXPECT_EQ(w.bytes, whole);
                    }}),
    [](const testing::TestParamInfo<CorruptCase>& p) { return p.param.name; });

// Shares the fixture but is no parameterized test, so GetParam must not be called here.
TEST_F(Corrupted, ARowThatExpectsSilenceFromADeviceThatIgnoresTheFramePasses) {
  exchange::RunPlan plan;
  plan.device = Adapter;
  // Corruption and expectation are crossed. The device ignores both bad checksums: silence is ok
  // where expected and no-reply where not. It answers both intact rows: unexpected-reply where
  // silence was expected, ok where it wasn't.
  plan.requests = exchange::ParseFrameList(
      "to,command,expect,corrupt\n1,3,none,bad-checksum\n1,3,,bad-checksum\n1,3,none,\n1,3,,\n", "list.csv");
  exchange::Run run(std::move(plan));
  std::vector<std::string_view> verdicts;
  run.RunToEnd([&](const exchange::Record& r) { verdicts.push_back(protocol::VerdictName(r.Verdict())); });
  EXPECT_EQ(verdicts, (std::vector<std::string_view>{"ok", "no-reply", "unexpected-reply", "ok"}));
}

TEST(CorruptionText, IsReadBackAsItIsWrittenAndBadOnesAreRefused) {
  // Each text is already in the form the writer gives, so it must come back unchanged. truncate:0
  // and gap:1000000 are accepted edge values.
  for (const std::string text : {"bad-checksum", "length:+2", "length:-9", "truncate:0", "no-break", "extra:00 A5",
                                 "gap:1000000"}) {
    std::string error;
    const std::optional<protocol::Corruption> c = protocol::ParseCorruption(text, error);
    ASSERT_TRUE(c) << text << ": " << error;
    EXPECT_EQ(protocol::CorruptionText(*c), text);
  }
  // Extra bytes typed as --data takes them: spaced or run together.
  std::string why;
  const std::optional<protocol::Corruption> together = protocol::ParseCorruption("extra:FF00", why);
  ASSERT_TRUE(together) << why;
  // Written back with spaces whichever way it was typed, so this input can't stand in the
  // round-trip list above.
  EXPECT_EQ(protocol::CorruptionText(*together), "extra:FF 00");
  // Just outside the limits or malformed: a length change needs a sign and can't be zero, a gap
  // runs from 1 to 1000000, extra bytes need whole hex pairs, and no-break takes no value.
  for (const std::string text : {"", "length:2", "length:+0", "truncate:-1", "truncate:255", "extra:", "extra:0G", "extra:F00",
                                 "gap:0", "gap:1000001", "no-break:1", "bad"}) {
    // A new string for each text, so a message left by an earlier refusal can't satisfy the check.
    std::string error;
    EXPECT_FALSE(protocol::ParseCorruption(text, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
