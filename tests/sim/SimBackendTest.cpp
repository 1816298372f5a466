/*
 * Drives the simulated adapter through the calls a real one would get: open by description, set
 * the line, write, poll or wait, read, close. The fixture owns the clock, so a test writes a
 * request, moves `now` forward and looks at what has arrived. The line setting must be made after
 * each open and before the write, or the device does not answer. Failures are planted per
 * operation with Fail, and the backend's call record shows what was asked of it. The SimWait test
 * runs on the steady clock instead and really waits.
 */
#include "sim/SimBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/DemoBus.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::Op;
namespace status = d2xx::status;

const Bytes Request1 = {0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x28};

// The backend on its own, with a clock moved by hand.
class SimAdapter : public testing::Test {
 protected:
  // The lambda reads `now` through `this` at the time of asking, so adding to `now` is all it
  // takes to move the simulated line forward.
  SimAdapter() : backend([this] { return now; }) { backend.AddAdapter("A", {1}); }

  using Device = std::unique_ptr<d2xx::OpenDevice>;

  // Checks with EXPECT because gtest's ASSERT needs a function returning void. After a refused
  // open the result is null.
  Device Open() {
    Device d;
    EXPECT_EQ(backend.OpenByDescription("A", d).status, status::Ok);
    return d;
  }

  // The line setting of every exchange.
  void SetLine(const Device& d, d2xx::USHORT divisor = 12, d2xx::UCHAR word = 8, d2xx::UCHAR stop = 2,
               d2xx::UCHAR parity = 0) {
    // The defaults make 11 bits a byte: start, 8 data, 2 stop, no parity. The stop argument is the
    // D2XX code, where 2 means two stop bits and 0 means one.
    EXPECT_EQ(d->SetDivisor(divisor).status, status::Ok);
    EXPECT_EQ(d->SetDataCharacteristics(word, stop, parity).status, status::Ok);
  }

  d2xx::DWORD Write(const Device& d, const Bytes& bytes) {
    d2xx::DWORD written = 0;
    EXPECT_EQ(d->Write(bytes.data(), static_cast<d2xx::DWORD>(bytes.size()), written).status, status::Ok);
    return written;
  }

  // Reports what has arrived by `now` and leaves it in the queue.
  d2xx::DWORD Queued(const Device& d) {
    d2xx::DWORD n = 0;
    EXPECT_EQ(d->GetQueueStatus(n).status, status::Ok);
    return n;
  }

  // Declared before `backend`, so the clock already has its value when the backend is constructed.
  sim::TimePoint now = sim::TimePoint{} + 1s;
  sim::SimBackend backend;
};

// The simulated line has no transmitter to switch: every direction mode is
// taken and the device still answers.
TEST_F(SimAdapter, TakesEveryDirectionMode) {
  for (const d2xx::DirectionMode mode : {d2xx::DirectionMode::Auto, d2xx::DirectionMode::Kernel,
                                         d2xx::DirectionMode::Rts, d2xx::DirectionMode::RtsInverted}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto h = Open();
    SetLine(h);
    EXPECT_EQ(h->SetDirection({mode, 100, 100}).status, status::Ok);
    Write(h, Request1);
    now += 1s;
    EXPECT_GT(Queued(h), 0u);
    // Needed before the next round, since an adapter that is still open refuses another open.
    EXPECT_EQ(h->Close().status, status::Ok);
  }
}

TEST_F(SimAdapter, AnswersAtTheLinePace) {
  const auto h = Open();
  SetLine(h);
  EXPECT_EQ(Write(h, Request1), 12u);
  // 12 bytes out, the turnaround, 13 bytes back.
  now += 12 * sim::ByteTime + sim::Turnaround + 5 * sim::ByteTime;
  // This is 848 µs after the write: 528 out, 100 turnaround, 220 for five bytes. Asking takes
  // nothing away, so eight byte times later the count is 13.
  EXPECT_EQ(Queued(h), 5u);
  now += 8 * sim::ByteTime;
  EXPECT_EQ(Queued(h), 13u);

  std::uint8_t in[16] = {};
  d2xx::DWORD read = 0;
  EXPECT_EQ(h->Read(in, 4, read).status, status::Ok);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(Bytes(in, in + 4), (Bytes{0x00, 0xA5, 0x0C, 0x02}));
  EXPECT_EQ(Queued(h), 9u);
}

struct LineCase {
  const char* what;
  d2xx::USHORT divisor;
  d2xx::UCHAR word, stop, parity;
  bool understood;
};

class LineSetting : public SimAdapter, public testing::WithParamInterface<LineCase> {};

TEST_P(LineSetting, DevicesUnderstandOnlyTheBusSetting) {
  const LineCase& c = GetParam();
  const auto h = Open();
  SetLine(h, c.divisor, c.word, c.stop, c.parity);
  Write(h, Request1);
  now += 1s;
  // It is all or nothing: one differing parameter makes the request unreadable to the device,
  // though the write itself still succeeds.
  EXPECT_EQ(Queued(h), c.understood ? 13u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSetting,
                         testing::Values(LineCase{"Bus", 12, 8, 2, 0, true},
                                         LineCase{"OtherBaudRate", 26, 8, 2, 0, false},
                                         LineCase{"SevenBits", 12, 7, 2, 0, false},
                                         LineCase{"OneStopBit", 12, 8, 0, 0, false},
                                         LineCase{"EvenParity", 12, 8, 2, 2, false}),
                         [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.what); });

TEST_F(SimAdapter, NoSettingAfterOpenMeansNoAnswer) {
  auto h = Open();
  SetLine(h);
  EXPECT_EQ(h->Close().status, status::Ok);
  // A fresh open starts from the adapter's own setting again.
  h = Open();
  // SetLine is not repeated after this open. If the first open's setting had survived, 13 bytes
  // would be queued below.
  Write(h, Request1);
  now += 1s;
  EXPECT_EQ(Queued(h), 0u);
}

TEST_F(SimAdapter, BytesWrittenIntoAHeldBreakAreLost) {
  const auto h = Open();
  SetLine(h);
  EXPECT_EQ(h->SetBreakOn().status, status::Ok);
  // The write still reports Ok, which the helper checks; the loss shows only in the empty queue.
  Write(h, Request1);
  now += 1ms;
  EXPECT_EQ(h->SetBreakOff().status, status::Ok);
  now += 1s;
  EXPECT_EQ(Queued(h), 0u);
  // Released, the line carries the frame again.
  Write(h, Request1);
  now += 1s;
  EXPECT_EQ(Queued(h), 13u);
}

TEST_F(SimAdapter, SecondOpenOfTheSameAdapterIsRefused) {
  const auto h = Open();
  Device other;
  EXPECT_EQ(backend.OpenByDescription("A", other).status, status::DeviceNotOpened);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(h->Close().status, status::Ok);
  EXPECT_EQ(backend.OpenByDescription("A", other).status, status::Ok);
  // h still owns its closed object, so the new open hands back a different one.
  EXPECT_NE(other, h);
}

TEST_F(SimAdapter, CloseDropsWhatIsStillOnItsWay) {
  auto h = Open();
  SetLine(h);
  Write(h, Request1);
  // No time has passed since the write, so the whole answer is still under way. Had it been kept,
  // 13 bytes would turn up after the reopen.
  EXPECT_EQ(h->Close().status, status::Ok);
  h = Open();
  now += 1s;
  EXPECT_EQ(Queued(h), 0u);
}

TEST_F(SimAdapter, FaultsCountTheirSuccessesAndFailures) {
  // Two failures after one success: the five calls give Ok, IoError (4), IoError, Ok, Ok.
  backend.Fail(Op::CountDevices, status::IoError, 2, 1);
  std::vector<d2xx::FT_STATUS> results;
  for (int i = 0; i < 5; ++i) {
    d2xx::DWORD n = 0;
    results.push_back(backend.CountDevices(n).status);
  }
  EXPECT_EQ(results, (std::vector<d2xx::FT_STATUS>{0, 4, 4, 0, 0}));

  // Without a count the failure repeats until it is replaced; planting Ok ends it.
  backend.Fail(Op::CountDevices, 1234);
  d2xx::DWORD n = 0;
  EXPECT_EQ(backend.CountDevices(n).status, 1234u);
  EXPECT_EQ(backend.CountDevices(n).status, 1234u);
  backend.Fail(Op::CountDevices, status::Ok);
  EXPECT_EQ(backend.CountDevices(n).status, status::Ok);
  EXPECT_EQ(n, 1u);

  backend.Fail(Op::Read, status::IoError);
  backend.ClearFaults();
  const auto h = Open();
  std::uint8_t b = 0;
  // Starts at 7 so that the 0 checked below must have been written by Read.
  d2xx::DWORD read = 7;
  EXPECT_EQ(h->Read(&b, 1, read).status, status::Ok);
  EXPECT_EQ(read, 0u);
}

TEST_F(SimAdapter, FailingCallHasNoEffectAndIsRecordedWithItsStatus) {
  const auto h = Open();
  SetLine(h);
  // Drops the open and line-setting calls, so that the write becomes entry 0 of the record.
  backend.ClearCalls();
  backend.Fail(Op::Write, status::FailedToWrite, 1);
  backend.SetFailureDetail("cable pulled");
  // A marker value: a failing call must leave its output argument alone.
  d2xx::DWORD written = 99;
  const d2xx::Result failed = h->Write(Request1.data(), 12, written);
  EXPECT_EQ(failed.status, status::FailedToWrite);
  EXPECT_EQ(written, 99u);
  EXPECT_EQ(failed.detail, "cable pulled");
  now += 1s;
  // The reason went with the failure: the next call has none.
  d2xx::DWORD n = 0;
  const d2xx::Result next = h->GetQueueStatus(n);
  EXPECT_EQ(next.status, status::Ok);
  EXPECT_EQ(next.detail, "");
  // Still nothing a second later, so the failed write did not reach the bus.
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(backend.Calls().size(), 2u);
  EXPECT_EQ(backend.Calls()[0],
            (sim::Call{Op::Write, 0, {12}, std::string(Request1.begin(), Request1.end()), status::FailedToWrite}));
}

TEST_F(SimAdapter, FailingCloseStillReleasesTheAdapter) {
  const auto h = Open();
  backend.Fail(Op::Close, status::IoError, 1);
  EXPECT_EQ(h->Close().status, status::IoError);
  EXPECT_FALSE(backend.IsOpen(0));
  // The helper checks for Ok, which would be DeviceNotOpened if the failed close had kept the
  // adapter.
  Open();
}

TEST_F(SimAdapter, ListsAnyNumberOfAdaptersWithTheirDescriptionsAsGiven) {
  const std::string longName(200, 'L');
  backend.AddAdapter("");
  backend.AddAdapter(longName);
  // The fixture's "A" has index 0, the empty description 1 and the long one 2. Index 3 is past the
  // end, so its call is recorded under NoAdapter.
  d2xx::DWORD n = 0;
  EXPECT_EQ(backend.CountDevices(n).status, status::Ok);
  EXPECT_EQ(n, 3u);
  std::string d;
  EXPECT_EQ(backend.DeviceDescription(1, d).status, status::Ok);
  EXPECT_EQ(d, "");
  EXPECT_EQ(backend.DeviceDescription(2, d).status, status::Ok);
  EXPECT_EQ(d, longName);
  EXPECT_EQ(backend.DeviceDescription(3, d).status, status::DeviceNotFound);
  EXPECT_EQ(backend.Calls().back().adapter, sim::NoAdapter);
}

// The wait sleeps until the bus's next byte is due or the deadline, on the
// steady clock, and on a clock moved by hand still ends by its deadline.
TEST(SimWait, EndsWhenTheFirstReplyByteIsDueOrAtTheDeadline) {
  // Built without a clock of its own, so it runs on the steady clock and the waits below take real
  // time.
  sim::SimBackend steady;
  steady.AddAdapter("A", {1});
  std::unique_ptr<d2xx::OpenDevice> d;
  ASSERT_EQ(steady.OpenByDescription("A", d).status, status::Ok);
  ASSERT_EQ(d->SetDivisor(12).status, status::Ok);
  ASSERT_EQ(d->SetDataCharacteristics(8, 2, 0).status, status::Ok);
  d2xx::DWORD written = 0;
  // Taken before the write: the bus times the reply from the write itself,
  // however long the call takes to return (a sanitizer build is slow).
  const auto writtenAt = std::chrono::steady_clock::now();
  ASSERT_EQ(d->Write(Request1.data(), static_cast<d2xx::DWORD>(Request1.size()), written).status, status::Ok);
  const auto firstDue = writtenAt + 12 * sim::ByteTime + sim::Turnaround + sim::ByteTime;

  d2xx::DWORD rx = 0;
  ASSERT_EQ(d->WaitForReceive(std::chrono::steady_clock::now() + 5s, rx).status, status::Ok);
  const auto woke = std::chrono::steady_clock::now();
  EXPECT_GE(rx, 1u);
  // The bus stamps the write no earlier than writtenAt, so the first byte cannot be due before
  // writtenAt + 672 µs. The 2 s of slack stays well under the 5 s deadline, which tells waking for
  // a byte from running out of time.
  EXPECT_GE(woke, firstDue);
  EXPECT_LT(woke, firstDue + 2s);
  EXPECT_EQ(steady.Calls().back().op, Op::WaitForReceive);

  // Once the reply is taken nothing more comes: the wait ends at its deadline.
  std::uint8_t in[32] = {};
  // The loop below empties the reply: 50 ms without a byte is far longer than the 44 µs between
  // two bytes, so by then the reply is over.
  d2xx::DWORD read = 0;
  while (d->WaitForReceive(std::chrono::steady_clock::now() + 50ms, rx).Ok() && rx > 0) d->Read(in, sizeof in, read);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d->WaitForReceive(start + 20ms, rx).status, status::Ok);
  EXPECT_EQ(rx, 0u);
  EXPECT_GE(std::chrono::steady_clock::now(), start + 20ms);

  steady.Fail(Op::WaitForReceive, status::IoError, 1);
  EXPECT_EQ(d->WaitForReceive(std::chrono::steady_clock::now() + 1s, rx).status, status::IoError);
}

TEST_F(SimAdapter, WaitOnAHandMovedClockEndsByItsDeadline) {
  const auto h = Open();
  SetLine(h);
  Write(h, Request1);
  d2xx::DWORD rx = 7;
  const auto start = std::chrono::steady_clock::now();
  // The deadline is on the steady clock while arrivals follow `now`, which stands still. The wait
  // must watch real time too, or it would not return.
  EXPECT_EQ(h->WaitForReceive(start + 30ms, rx).status, status::Ok);
  EXPECT_EQ(rx, 0u);  // the clock stood still: nothing has arrived
  EXPECT_LT(std::chrono::steady_clock::now(), start + 5s);
  // 672 µs is the exact moment of the first reply byte, so one byte is ready and the 5 s are not
  // needed.
  now += 12 * sim::ByteTime + sim::Turnaround + sim::ByteTime;
  EXPECT_EQ(h->WaitForReceive(std::chrono::steady_clock::now() + 5s, rx).status, status::Ok);
  EXPECT_EQ(rx, 1u);
}

TEST(DemoBus, TwoAdaptersTheFirstWithThreeDevices) {
  const auto backend = sim::MakeDemoBackend();
  // The simulator's own calls are reached through this cast. The asserts end the test before a
  // null pointer or a missing second adapter is used.
  auto* demo = dynamic_cast<sim::SimBackend*>(backend.get());
  ASSERT_NE(demo, nullptr);
  ASSERT_EQ(demo->AdapterCount(), 2u);
  std::string d;
  // This call and the one for adapter 1 would appear in Calls() if a record were kept, which gives
  // the empty list at the end its meaning.
  EXPECT_EQ(demo->DeviceDescription(0, d).status, status::Ok);
  EXPECT_EQ(d, "RS485 Simulator A");
  EXPECT_EQ(demo->AdapterBus(0).Addresses(), (Bytes{1, 2, 3}));
  EXPECT_EQ(demo->DeviceDescription(1, d).status, status::Ok);
  EXPECT_EQ(d, "RS485 Simulator B");
  EXPECT_TRUE(demo->AdapterBus(1).Addresses().empty());
  // The program runs on this bus for hours: it keeps no record of its calls.
  EXPECT_TRUE(demo->Calls().empty());
}

}  // namespace
