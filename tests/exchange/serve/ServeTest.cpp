// Standing in for devices: device tables read with their positions, the same
// table giving the same verdicts on the simulated bus and behind a
// pseudo-terminal, and a master that asks faster than the devices answer.
#include "exchange/serve/Serve.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/lists/DeviceTable.h"
#include "exchange/lists/FrameList.h"
#include "exchange/runs/Run.h"
#include "exchange/serve/PtyLine.h"
#include "protocol/Frame.h"
#include "sim/SimBackend.h"
#include "tests/support/FaultTable.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string_view> VerdictsOf(exchange::RunPlan plan) {
  exchange::Run run(std::move(plan));
  std::vector<std::string_view> verdicts;
  run.RunToEnd([&](const exchange::Record& r) { verdicts.push_back(protocol::VerdictName(r.Verdict())); });
  return verdicts;
}

exchange::RunPlan FaultPlan(const std::string& device) {
  exchange::RunPlan plan;
  plan.device = device;
  plan.requests = exchange::ParseFrameList(testsupport::EveryFaultList, "list.csv");
  return plan;
}

struct TableErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

class BadTables : public testing::TestWithParam<TableErrorCase> {};

TEST_P(BadTables, AreRefusedWhereTheFaultStands) {
  const TableErrorCase& c = GetParam();
  try {
    exchange::ParseDeviceTable(c.text, "t.csv");
    ADD_FAILURE() << "no error";
  } catch (const exchange::TableError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << e.what();
  }
}

const std::string LongReply = [] {
  std::string hex;
  for (std::size_t i = 0; i < protocol::MaxDataBytes + 1; ++i) hex += "AB ";
  return hex;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, BadTables,
    testing::Values(TableErrorCase{"NoTo", "command,fault\r\n1,none\r\n", "t.csv:1:1: expected a header row with a 'to'"},
                    TableErrorCase{"UnknownColumn", "to,reply\r\n1,2\r\n", "t.csv:1:4: expected a column of a device table"},
                    TableErrorCase{"EmptyTo", "to,command\r\n,3\r\n", "t.csv:2:1: expected the address served"},
                    TableErrorCase{"BigAddress", "to\r\n300\r\n", "t.csv:2:1: expected the address served"},
                    TableErrorCase{"BadFault", "to,fault\r\n1,loud\r\n", "t.csv:2:3: expected a fault"},
                    TableErrorCase{"PartialTooLong", "to,reply_data,fault\r\n1,01,partial:11\r\n",
                                   "t.csv:2:6: expected partial:N with N below the reply's 11 bytes"},
                    TableErrorCase{"BadData", "to,data\r\n1,01 0G *\r\n", "t.csv:2:6: expected request data"},
                    // The first byte that does not fit in a frame: 246th, at 3 characters a byte.
                    TableErrorCase{"ReplyTooLong", "to,reply_data\r\n1," + LongReply + "\r\n",
                                   "t.csv:2:" + std::to_string(3 + 3 * protocol::MaxDataBytes) +
                                       ": expected at most 245 bytes of reply data"},
                    TableErrorCase{"EveryZero", "to,every\r\n1,0\r\n", "t.csv:2:3: expected every Nth match"},
                    TableErrorCase{"NoRules", "to,command\r\n", "t.csv:2:1: expected at least one rule"}),
    [](const testing::TestParamInfo<TableErrorCase>& p) { return p.param.name; });

TEST(DeviceTables, ReadEachColumnAndWarnOfALongDelay) {
  const exchange::DeviceTable t = exchange::ParseDeviceTable(
      "to;command;extension;data;reply_command;reply_extension;reply_data;delay_us;fault;every;comment\n"
      "5;3;*;01 02 *;same;0x10;none;1500000;late:5;2;slow one\n"
      "5;;;01;;;same;;;;\n",
      "t.csv");
  ASSERT_EQ(t.rules.size(), 2u);
  const sim::AnswerRule& a = t.rules[0];
  EXPECT_EQ(a.to, 5);
  EXPECT_EQ(a.command, 3);
  EXPECT_FALSE(a.extension);
  EXPECT_EQ(a.data, (sim::DataMatch{sim::DataMatch::Kind::Prefix, {1, 2}}));
  EXPECT_FALSE(a.replyCommand);
  EXPECT_EQ(a.replyExtension, 0x10);
  EXPECT_EQ(a.replyData, Bytes{});
  EXPECT_EQ(a.delay, 1500000us);
  EXPECT_EQ(a.fault, (sim::Fault{sim::FaultKind::Late, 5}));
  EXPECT_EQ(a.every, 2u);
  EXPECT_EQ(a.comment, "slow one");
  EXPECT_EQ(a.line, 2u);
  const sim::AnswerRule& b = t.rules[1];
  EXPECT_EQ(b.data, (sim::DataMatch{sim::DataMatch::Kind::Exact, {1}}));
  EXPECT_FALSE(b.replyData);
  EXPECT_EQ(b.delay, sim::DefaultTurnaround);
  ASSERT_EQ(t.warnings.size(), 2u);
  EXPECT_EQ(t.warnings[0].substr(0, 18), "t.csv:2:30: warnin");
}

TEST(EveryFault, GivesEveryVerdictOnTheSimulatedBus) {
  auto backend = std::make_unique<sim::SimBackend>();
  backend->AddAdapter("RS485 Test A");
  backend->AdapterBus(0).SetRules(exchange::ParseDeviceTable(testsupport::EveryFaultTable, "t.csv").rules);
  d2xx::InstallBackend(std::move(backend));
  EXPECT_EQ(VerdictsOf(FaultPlan("RS485 Test A")), testsupport::EveryFaultVerdicts);
  d2xx::InstallBackend(nullptr);
}

// A server on a pseudo-terminal of its own, stepped on a thread of its own.
class ServedPty {
 public:
  explicit ServedPty(std::vector<sim::AnswerRule> rules, exchange::ServeSettings settings = {}) {
    std::string error;
    auto line = exchange::OpenPtyLine(path_, error);
    if (!line) throw std::runtime_error(error);
    server_ = std::make_unique<exchange::Server>(settings, std::move(line), sim::DeviceModel(std::move(rules)));
    thread_ = std::thread([this] {
      std::string e;
      while (!stop_.load()) server_->Step(std::chrono::steady_clock::now() + 10ms, records_, e);
      server_->Finish(records_);
    });
  }
  ~ServedPty() { Stop(); }
  const std::string& Path() const { return path_; }
  // Ends the server; its records, afterwards.
  const std::vector<exchange::ServeRecord>& Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return records_;
  }
  const exchange::Server& Server() const { return *server_; }

 private:
  std::string path_;
  std::unique_ptr<exchange::Server> server_;
  std::vector<exchange::ServeRecord> records_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

TEST(EveryFault, GivesTheSameVerdictsBehindAPseudoTerminal) {
  ServedPty served(exchange::ParseDeviceTable(testsupport::EveryFaultTable, "t.csv").rules);
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  EXPECT_EQ(VerdictsOf(FaultPlan(served.Path())), testsupport::EveryFaultVerdicts);
  d2xx::InstallBackend(nullptr);
  const std::vector<exchange::ServeRecord>& records = served.Stop();
  ASSERT_EQ(records.size(), testsupport::EveryFaultVerdicts.size());
  std::vector<std::size_t> rules;
  for (const exchange::ServeRecord& r : records) rules.push_back(r.rule.value_or(0));
  EXPECT_EQ(rules, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11}));
  EXPECT_EQ(records[1].outcome, exchange::ServeOutcome::Faulted);
  EXPECT_TRUE(records[1].reply.empty());
  EXPECT_EQ(records[9].outcome, exchange::ServeOutcome::Answered);
  EXPECT_EQ(records[10].fault.kind, sim::FaultKind::BadChecksum);
  EXPECT_EQ(served.Server().Counts().byAddress[1].requests, 12u);
}

// The master's side of the terminal, raw.
int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

TEST(Flood, BeyondTheQueueRequestsAreDroppedAndCountedInOrder) {
  sim::AnswerRule slow;
  slow.to = 1;
  slow.delay = 200ms;
  exchange::ServeSettings settings;
  settings.maxQueued = 4;
  ServedPty served({slow}, settings);
  const int fd = OpenRaw(served.Path());
  ASSERT_GE(fd, 0);
  Bytes burst;
  for (std::uint8_t t = 0; t < 10; ++t) {
    const Bytes f = protocol::MakeFrame({1, 16, t, 3, 0}, {});
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_EQ(::write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  std::this_thread::sleep_for(1200ms);
  const std::vector<exchange::ServeRecord>& records = served.Stop();
  ::close(fd);
  ASSERT_EQ(records.size(), 10u);
  std::size_t dropped = 0;
  std::vector<std::uint8_t> answered;
  for (const exchange::ServeRecord& r : records) {
    if (r.outcome == exchange::ServeOutcome::Dropped) ++dropped;
    if (r.outcome == exchange::ServeOutcome::Answered) answered.push_back(protocol::ReadFrame(r.request).header.transaction);
  }
  EXPECT_EQ(dropped, 6u);
  EXPECT_EQ(answered, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(served.Server().Counts().byOutcome[static_cast<std::size_t>(exchange::ServeOutcome::Dropped)], 6u);
}

// Two devices asked back to back, each answering 2 ms later: the second
// answer is due while the first is still on the line. It goes out on its own
// time all the same, and the overlap is counted and told.
TEST(TwoDevices, AnswersThatMeetOnTheLineGoOutAndAreCounted) {
  sim::AnswerRule one;
  one.to = 1;
  one.delay = 2ms;
  sim::AnswerRule two = one;
  two.to = 2;
  ServedPty served({one, two});
  const int fd = OpenRaw(served.Path());
  ASSERT_GE(fd, 0);
  Bytes both = protocol::MakeFrame({1, 16, 0, 3, 0}, {});
  const Bytes second = protocol::MakeFrame({2, 16, 1, 3, 0}, {});
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(::write(fd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  // Both answers back: a break byte and the frame each.
  Bytes heard;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (heard.size() < 2 * (1 + second.size()) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    std::uint8_t buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) heard.insert(heard.end(), buffer, buffer + n);
  }
  const std::vector<exchange::ServeRecord>& records = served.Stop();
  EXPECT_EQ(heard.size(), 2 * (1 + second.size()));
  ::close(fd);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, exchange::ServeOutcome::Answered);
  EXPECT_FALSE(records[0].overlapped);
  EXPECT_EQ(records[1].outcome, exchange::ServeOutcome::Answered);
  EXPECT_TRUE(records[1].overlapped);
  EXPECT_EQ(records[1].detail, "went out over another device's answer");
  EXPECT_EQ(served.Server().Counts().overlaps, 1u);
  EXPECT_NE(served.Server().SummaryText().find("answers over another device's: 1"), std::string::npos)
      << served.Server().SummaryText();
}

// A 2-wire adapter: it hears every byte it sends, and its break as a mark.
class EchoingLine final : public exchange::ServeLine {
 public:
  explicit EchoingLine(std::vector<Bytes> requests) : pending_(std::move(requests)) {}
  bool Read(exchange::ServeClock::time_point deadline, d2xx::CaptureChunk& chunk, std::string&) override {
    chunk.Clear();
    if (!echo_.empty()) {
      chunk.bytes = std::move(echo_);
      echo_.clear();
      if (breakHeard_) chunk.marks.push_back({0, d2xx::CaptureMarkKind::Break});
      breakHeard_ = false;
    } else if (!pending_.empty()) {
      chunk.bytes = pending_.front();
      pending_.erase(pending_.begin());
    } else {
      std::this_thread::sleep_until(deadline);
    }
    chunk.arrival = std::chrono::steady_clock::now();
    return true;
  }
  bool Break(std::chrono::microseconds, std::string&) override {
    breakHeard_ = true;
    return true;
  }
  bool Write(std::span<const std::uint8_t> bytes, std::string&) override {
    echo_.insert(echo_.end(), bytes.begin(), bytes.end());
    return true;
  }

 private:
  std::vector<Bytes> pending_;
  Bytes echo_;
  bool breakHeard_ = false;
};

TEST(TwoWireLine, TheServersOwnAnswersAreNoRequests) {
  sim::AnswerRule echo;
  echo.to = 1;
  echo.delay = 0us;
  std::vector<Bytes> requests;
  for (std::uint8_t t = 0; t < 3; ++t) requests.push_back(protocol::MakeFrame({1, 16, t, 3, 0}, Bytes{t}));
  exchange::Server server({}, std::make_unique<EchoingLine>(requests), sim::DeviceModel({echo}));
  std::vector<exchange::ServeRecord> records;
  std::string error;
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(server.Step(until, records, error)) << error;
  server.Finish(records);
  ASSERT_EQ(records.size(), 3u);
  for (const exchange::ServeRecord& r : records) EXPECT_EQ(r.outcome, exchange::ServeOutcome::Answered);
  EXPECT_EQ(server.Counts().echoes, 3u);
  EXPECT_EQ(server.Counts().heard, 3u);
}

// An adapter unplugged under a serve: the step fails, the answers not yet
// given are line-failed, and only the same adapter is taken back.
TEST(Unplugged, TheSameAdapterIsTakenBackAndAnotherRefused) {
  auto backend = std::make_unique<sim::SimBackend>();
  sim::SimBackend& sim = *backend;
  sim.SetRecording(false);
  sim.AddAdapter("RS485 Test A");
  sim.SetSerialNumber(0, "FT0001");
  d2xx::InstallBackend(std::move(backend));
  std::string error;
  std::unique_ptr<exchange::ServeLine> line = exchange::OpenAdapterLine("RS485 Test A", protocol::WindowLine, error);
  ASSERT_TRUE(line) << error;
  ASSERT_TRUE(line->MayComeBack());
  const std::vector<std::uint8_t> served = {1};
  exchange::Server server({}, std::move(line), sim::DeviceModel(sim::EchoRules(served)));
  std::vector<exchange::ServeRecord> records;
  ASSERT_TRUE(server.Step(std::chrono::steady_clock::now() + 20ms, records, error)) << error;

  sim.Unplug(0);
  EXPECT_FALSE(server.Step(std::chrono::steady_clock::now() + 20ms, records, error));
  EXPECT_FALSE(error.empty());
  server.LineLost(records);
  EXPECT_FALSE(server.Reopen(error));
  // Back under its description with another serial number: not taken.
  sim.Replug(0, "FT0002");
  EXPECT_FALSE(server.Reopen(error));
  sim.Unplug(0);
  sim.Replug(0, "FT0001");
  ASSERT_TRUE(server.Reopen(error)) << error;
  EXPECT_TRUE(server.Step(std::chrono::steady_clock::now() + 20ms, records, error)) << error;
  server.Finish(records);
  d2xx::InstallBackend(nullptr);
}

TEST(Unplugged, APseudoTerminalOfOurOwnNeverComesBack) {
  std::string path;
  std::string error;
  std::unique_ptr<exchange::ServeLine> line = exchange::OpenPtyLine(path, error);
  ASSERT_TRUE(line) << error;
  EXPECT_FALSE(line->MayComeBack());
  EXPECT_FALSE(line->Reopen(error));
}

}  // namespace
