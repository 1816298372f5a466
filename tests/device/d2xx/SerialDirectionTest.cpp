// Direction control on a real pseudo-terminal through the serial-port
// backend: a terminal has no RS-485 mode, so `kernel` is refused with the
// reason; `rts` goes as far as a terminal lets it (it has no modem lines, and
// its drain and transmitter state are the terminal's), and every exchange
// still gets its reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/runs/Run.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using exchange::Record;
using protocol::Direction;

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

class DirectionOnPty : public testing::Test {
 protected:
  void SetUp() override { d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters)); }
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  std::vector<Record> RunWith(Direction direction, std::uint32_t repeat) {
    exchange::RunPlan plan;
    plan.device = bus_.PortPath();
    exchange::RunRequest r;
    r.header = {1, 0x10, 0, 3, 0};
    r.data = {0xAB};
    plan.requests.push_back(r);
    plan.repeat = repeat;
    plan.settings.direction = direction;
    exchange::Run run(std::move(plan));
    std::vector<Record> records;
    run.RunToEnd([&](const Record& rec) { records.push_back(rec); });
    return records;
  }

  bussim::PtyBus bus_{{1}};
};

TEST_F(DirectionOnPty, EveryRtsModeExchangesAsAuto) {
  for (const Direction d : {Direction::Auto, Direction::Rts, Direction::RtsInverted}) {
    SCOPED_TRACE(std::string(protocol::DirectionName(d)));
    const std::vector<Record> records = RunWith(d, 5);
    ASSERT_EQ(records.size(), 5u);
    for (const Record& rec : records) {
      EXPECT_TRUE(rec.Passed()) << (rec.failure ? rec.failure->text + ": " + rec.failure->detail : "no reply");
    }
  }
}

TEST_F(DirectionOnPty, KernelModeIsRefusedWithTheReason) {
  exchange::RunPlan plan;
  plan.device = bus_.PortPath();
  plan.requests.resize(1);
  plan.repeat = 3;
  plan.settings.direction = Direction::Kernel;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  run.RunToEnd([&](const Record& rec) { records.push_back(rec); });
  // Refused at the open, before the first exchange: no record.
  EXPECT_TRUE(records.empty());
  EXPECT_NE(run.LineRefused().find("the port refused its direction control: "), std::string::npos) << run.LineRefused();
  EXPECT_NE(run.LineRefused().find("--direction kernel: the port's driver (pty) has no RS-485 mode: "
                                   "a pseudo-terminal has no RS-485 mode"),
            std::string::npos)
      << run.LineRefused();
  EXPECT_EQ(bus_.ReceivedCount(), 0u) << "a frame went out on a line whose direction was refused";
}

}  // namespace
