// A run's own logs replayed on the simulated bus: every request again, each
// judged as it was then, from a CSV log and from a JSON Lines log alike.
#include "exchange/lists/Replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "exchange/lists/FrameList.h"
#include "exchange/records/Writers.h"
#include "exchange/runs/Run.h"
#include "sim/SimBackend.h"

namespace {

using exchange::Record;
using exchange::RecordFormat;
using protocol::Verdict;

constexpr char Adapter[] = "RS485 Replay A";

class ReplayOnSimBus : public testing::TestWithParam<RecordFormat> {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<sim::SimBackend>();
    backend->AddAdapter(Adapter, {1, 5});
    d2xx::InstallBackend(std::move(backend));
    previous_ = D2XXUnit::SetErrorSink([](const D2XXUnit::ErrorBox&) {});
  }
  void TearDown() override {
    D2XXUnit::SetErrorSink(std::move(previous_));
    d2xx::InstallBackend(nullptr);
  }

  static std::vector<Record> Run(std::vector<exchange::RunRequest> requests) {
    exchange::RunPlan plan;
    plan.device = Adapter;
    plan.requests = std::move(requests);
    exchange::Run run(std::move(plan));
    std::vector<Record> records;
    run.RunToEnd([&](const Record& r) { records.push_back(r); });
    return records;
  }

 private:
  D2XXUnit::ErrorSink previous_;
};

// Devices 1 and 5 answer; 9 is switched off. Each row's verdict, then the
// same row replayed from its record: what came back then is expected again,
// and silence where the row expected it or nothing came.
TEST_P(ReplayOnSimBus, EveryRecordReplaysWithTheVerdictItHad) {
  const std::string list =
      "to,command,data,expect,expect_command,comment\n"
      "5,3,01 02,,same,answers\n"
      "9,3,,none,,must stay silent and does\n"
      "9,4,,,,silent where a reply was due\n"
      "1,3,,none,,answers where it must stay silent\n";
  const std::vector<Record> first = Run(exchange::ParseFrameList(list, "bench.csv"));
  const std::vector<Verdict> verdicts = {Verdict::Ok, Verdict::Ok, Verdict::NoReply, Verdict::UnexpectedReply};
  ASSERT_EQ(first.size(), verdicts.size());
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i].Verdict(), verdicts[i]) << i;

  const std::unique_ptr<exchange::RecordFormatter> formatter = exchange::MakeRecordFormatter(GetParam());
  std::string log = formatter->Preamble();
  for (const Record& r : first) log += formatter->Format(r);
  log += formatter->Finale();

  const std::filesystem::path saved =
      std::filesystem::temp_directory_path() / ("replay-" + std::to_string(::getpid()) + ".log");
  std::ofstream(saved, std::ios::binary) << log;
  const std::vector<Record> again = Run(exchange::ReadFrameList(saved));
  std::filesystem::remove(saved);
  const std::vector<Verdict> replayed = {Verdict::Ok, Verdict::Ok, Verdict::Ok, Verdict::UnexpectedReply};
  ASSERT_EQ(again.size(), first.size()) << log;
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].Verdict(), replayed[i]) << "row " << i << " of\n" << log << again[i].Detail();
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, ReplayOnSimBus, testing::Values(RecordFormat::Csv, RecordFormat::JsonLines),
                         [](const testing::TestParamInfo<RecordFormat>& p) {
                           return p.param == RecordFormat::Csv ? std::string("Csv") : std::string("JsonLines");
                         });

}  // namespace
