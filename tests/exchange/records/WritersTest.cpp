/*
 * Pins the exact text of one exchange record as plain text, CSV and JSON Lines, then the counts,
 * latency ranks and JUnit XML that a run summary makes of many records. The records come from
 * MakeRecord, which passes a fixed request and the given received bytes through the real framing,
 * decoding and judging code; Answer supplies a good reply and an empty list stands for silence.
 * Tests then set times, request indexes or a failure by hand before writing or adding the record.
 * The last test runs xmllint through the shell, so that tool has to be installed.
 */
#include "exchange/records/Writers.h"

#include "exchange/records/Summary.h"
#include "exchange/runs/JUnit.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "tests/support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::Verdict;

// The build has to define the macro as a string literal; the schema test puts it into the xmllint
// command as the schema's path.
constexpr const char* JUnitSchema = RS485_JUNIT_SCHEMA;

// 2026-12-22T04:15:03.123Z
constexpr std::int64_t When = 1'797'912'903'123;

// Builds a record for a request to 1 from 2, command 3, extension 0x1234 (4660 in the logs). The
// latency fields stay unset, which the writers show as empty cells or null until a test fills them
// in.
exchange::Record MakeRecord(const Bytes& received, std::string adapter = "RS485 Simulator A") {
  exchange::Record r;
  r.timeMs = When;
  r.adapter = std::make_shared<const std::string>(std::move(adapter));
  const Bytes request = protocol::MakeFrame({1, 2, 0, 3, 0x1234}, Bytes{0x01, 0x02});
  r.bytes = request;
  r.bytes.insert(r.bytes.end(), received.begin(), received.end());
  // Request and received bytes share one buffer, and this size marks where the first ends. It has
  // to be set before Received() and Request() are used below, and the reply has to be decoded
  // before it is judged.
  r.requestSize = static_cast<std::uint16_t>(request.size());
  r.reply = protocol::DecodeReply(r.Received(), r.Request());
  r.judgement = protocol::Judge({1, 2, 0, 3, 0x1234}, r.reply, r.Received(), {});
  return r;
}

// A matching reply with the addresses swapped, behind one stray zero byte. Decoding has to step
// over that byte: the text reply line leaves it out, while the CSV and JSON received fields keep
// it.
Bytes Answer() {
  Bytes b{0x00};
  const Bytes reply = protocol::MakeFrame({2, 1, 0, 3, 0x1234}, Bytes{0x01, 0x02});
  b.insert(b.end(), reply.begin(), reply.end());
  return b;
}

std::string Written(exchange::RecordFormat format, const exchange::Record& r) {
  std::ostringstream out;
  auto writer = exchange::MakeRecordWriter(format, out);
  writer->Begin();
  writer->Write(r);
  return out.str();
}

TEST(TextWriter, TheMonitorsTwoLinesThenTheVerdict) {
  exchange::Record r = MakeRecord(Answer());
  r.firstByteUs = 584;
  r.completeUs = 1024;
  EXPECT_EQ(Written(exchange::RecordFormat::Text, r),
            "A5 0C 01 02 00 03 34 12 01 02 D2 28 \n"
            "A5 0C 02 01 00 03 34 12 01 02 D2 94 \n"
            "verdict: ok, first byte 584 us, complete 1024 us\n");
  // Nothing back: an empty reply line, as the monitor shows it.
  EXPECT_EQ(Written(exchange::RecordFormat::Text, MakeRecord({})),
            "A5 0C 01 02 00 03 34 12 01 02 D2 28 \n\nverdict: no-reply\n");
  // A cut reply shows zeros where the cleared buffer has them.
  const Bytes answer = Answer();
  // Five bytes are the stray zero and the first four of the frame, A5 0C 02 01; the expected line
  // fills the other eight of its twelve places with 00.
  const Bytes cut(answer.begin(), answer.begin() + 5);
  EXPECT_EQ(exchange::ReplyLineOf(MakeRecord(cut)), "A5 0C 02 01 00 00 00 00 00 00 00 00 ");
}

TEST(CsvWriter, HeaderThenOneRowPerRecord) {
  // The quotes and the comma in the name force a quoted cell with its inner quotes doubled.
  // firstByteUs stays unset, so its cell is empty although complete_us holds 1024.
  exchange::Record r = MakeRecord(Answer(), "Bench \"A\", port 1");
  r.completeUs = 1024;
  EXPECT_EQ(Written(exchange::RecordFormat::Csv, r),
            "time,adapter,request,received,to,from,transaction,command,extension,data,reply_to,reply_from,"
            "reply_transaction,reply_command,reply_extension,reply_data,checksum_ok,echo,verdict,detail,"
            "first_byte_us,complete_us,transaction_differs,duration_us,dropped_before,transaction_checked,expect,"
            "expect_command,expect_extension,expect_data,expect_data_prefix,expect_transaction,expect_length,corrupt\r\n"
            "2026-12-22T04:15:03.123Z,\"Bench \"\"A\"\", port 1\",A5 0C 01 02 00 03 34 12 01 02 D2 28,"
            "00 A5 0C 02 01 00 03 34 12 01 02 D2 94,1,2,0,3,4660,01 02,2,1,0,3,4660,01 02,true,false,ok,,,1024,false,0,0,true,,,,,,,,\r\n");
  // The timestamp is 24 characters long, so the comparison starts at the comma after it. Without a
  // reply its six fields and checksum_ok are empty, not zero or false, and CsvRow itself adds no
  // line ending.
  EXPECT_EQ(exchange::CsvRow(MakeRecord({})).substr(24),
            ",RS485 Simulator A,A5 0C 01 02 00 03 34 12 01 02 D2 28,,1,2,0,3,4660,01 02,,,,,,,,false,no-reply,,,,false,0,0,true,,,,,,,,");
}

TEST(JsonLinesWriter, OneObjectPerRecord) {
  // The name holds a quote, a newline and a byte that is not valid UTF-8. The first two are
  // escaped, which keeps the object on one line, and 0xFF becomes U+FFFD, the bytes EF BF BD.
  exchange::Record r = MakeRecord(Answer(), std::string("Port \"7\"\n\xFF"));
  r.firstByteUs = 584;
  r.completeUs = 1024;
  EXPECT_EQ(Written(exchange::RecordFormat::JsonLines, r),
            "{\"time\":\"2026-12-22T04:15:03.123Z\",\"adapter\":\"Port \\\"7\\\"\\n\xEF\xBF\xBD\","
            "\"request\":\"A5 0C 01 02 00 03 34 12 01 02 D2 28\","
            "\"received\":\"00 A5 0C 02 01 00 03 34 12 01 02 D2 94\",\"to\":1,\"from\":2,\"transaction\":0,"
            "\"command\":3,\"extension\":4660,\"data\":\"01 02\",\"reply\":{\"to\":2,\"from\":1,\"transaction\":0,"
            "\"command\":3,\"extension\":4660,\"data\":\"01 02\"},\"checksum_ok\":true,\"echo\":false,"
            "\"verdict\":\"ok\",\"detail\":\"\",\"first_byte_us\":584,\"complete_us\":1024,\"transaction_differs\":false,"
            "\"duration_us\":0,\"dropped_before\":0,\"transaction_checked\":true,"
            "\"expect\":null,\"expect_command\":null,\"expect_extension\":null,\"expect_data\":null,"
            "\"expect_data_prefix\":null,\"expect_transaction\":null,\"expect_length\":null,\"corrupt\":null}\n");

  exchange::Record failed = MakeRecord({});
  // Set by hand, because judging the empty reply gave no-reply. The two texts of the failure come
  // out as one detail, joined by a colon and a space.
  failed.judgement.verdict = Verdict::DeviceError;
  failed.failure = std::make_shared<const exchange::DeviceFailure>(
      exchange::DeviceFailure{"FT_Write - General IO error...", "Input/output error"});
  EXPECT_EQ(exchange::JsonLine(failed).substr(exchange::JsonLine(failed).find("\"reply\"")),
            "\"reply\":null,\"checksum_ok\":null,\"echo\":false,\"verdict\":\"device-error\","
            "\"detail\":\"FT_Write - General IO error...: Input/output error\",\"first_byte_us\":null,"
            "\"complete_us\":null,\"transaction_differs\":false,\"duration_us\":0,\"dropped_before\":0,"
            "\"transaction_checked\":true,"
            "\"expect\":null,\"expect_command\":null,\"expect_extension\":null,\"expect_data\":null,"
            "\"expect_data_prefix\":null,\"expect_transaction\":null,\"expect_length\":null,\"corrupt\":null}");
}

TEST(RunSummary, CountsVerdictsAndLatencies) {
  exchange::RunSummary summary;
  for (int us = 1; us <= 100; ++us) {
    exchange::Record r = MakeRecord(Answer());
    r.completeUs = us * 10;
    summary.Add(r);
  }
  // Has no completion time, so it counts as an exchange and a failure but adds no latency. The
  // ranks are over 100 values, 10 to 1000: the 50th is 500 and the 99th is 990.
  exchange::Record none = MakeRecord({});
  summary.Add(none);
  const std::optional<exchange::RunSummary::Latency> l = summary.LatencyOf();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->min, 10);
  EXPECT_EQ(l->median, 500);
  EXPECT_EQ(l->p99, 990);
  EXPECT_EQ(l->max, 1000);
  EXPECT_EQ(summary.Text(),
            "exchanges: 101, passed: 100, failed: 1 (ok 100, no-reply 1)\n"
            "latency us: min 10, median 500, p99 990, max 1000\n");
}

// Latencies in any order, short and long: microseconds one by one, longer ones
// in milliseconds, the longest beyond the range in its last millisecond.
TEST(RunSummary, LatenciesOfAnySizeAndOrderKeepTheirRanks) {
  struct Case {
    std::vector<std::int32_t> completeUs;
    std::int64_t median, p99, max;
  };
  // Ranks round up: of three values the median is the 2nd and p99 the 3rd, of two the 1st and the
  // 2nd. In the last case p99 stops at 99'999'000 while max still gives the exact 2'000'000'000,
  // so the maximum cannot be read from the same capped range.
  const Case cases[] = {
      {{5'000'000, 100, 200}, 200, 5'000'000, 5'000'000},
      {{50, 150'000}, 50, 150'000, 150'000},
      {{99'999, 3, 99'999}, 99'999, 99'999, 99'999},
      {{2'000'000'000, 7}, 7, 99'999'000, 2'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.completeUs.front());
    exchange::RunSummary summary;
    for (const std::int32_t us : c.completeUs) {
      exchange::Record r = MakeRecord(Answer());
      r.completeUs = us;
      summary.Add(r);
    }
    const std::optional<exchange::RunSummary::Latency> l = summary.LatencyOf();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->median, c.median);
    EXPECT_EQ(l->p99, c.p99);
    EXPECT_EQ(l->max, c.max);
  }
}

TEST(RunSummary, JUnitHasACasePerRequestWithItsFailures) {
  exchange::RunPlan plan;
  // The third request never gets a record, which is what makes it the skipped case.
  plan.requests.resize(3);
  plan.requests[0].header.destination = 1;
  plan.requests[0].line = 2;
  plan.requests[0].comment = "ping <1>";
  plan.requests[1].header.destination = 9;
  plan.requests[1].line = 3;
  exchange::RunSummary summary;
  for (int pass = 0; pass < 2; ++pass) {
    exchange::Record ok = MakeRecord(Answer());
    ok.requestIndex = 0;
    summary.Add(ok);
    exchange::Record none = MakeRecord({});
    none.requestIndex = 1;
    // Gives indexes 1 and 3, which the report shows counted from one, as exchange 2 and exchange
    // 4.
    none.index = static_cast<std::uint32_t>(pass * 2 + 1);
    summary.Add(none);
  }
  const std::string xml = exchange::JUnitXml({exchange::SuiteNameOf("lists/bench.csv"), 1.5, {}}, summary, plan);
  // Failures count requests, not exchanges: the second request failed in both passes and still
  // adds one. The suite name is the list's path without folder and extension.
  EXPECT_NE(xml.find("<testsuite name=\"bench\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" "
                     "time=\"1.500\">"),
            std::string::npos);
  // The case name comes from the plan, not the record: command 0 is the plan's untouched header,
  // though the record was sent with command 3. The comment's angle brackets have to be escaped.
  EXPECT_NE(xml.find("name=\"line 2: to 1 command 0 (ping &lt;1&gt;)\" time=\"0.000000\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<failure message=\"2 of 2 exchanges failed\" type=\"exchange\">exchange 2 at "
                     "2026-12-22T04:15:03.123Z: no-reply; sent A5 0C 01 02 00 03 34 12 01 02 D2 28; received "
                     "nothing\nexchange 4 at"),
            std::string::npos);
  EXPECT_NE(xml.find("<skipped message=\"not run\"/>"), std::string::npos);
}

// What a summary keeps of failing requests is what a report writes, and no
// more: nothing per request without a report; with one, descriptions up to a
// bound for the whole run, the rest counted.
TEST(RunSummary, FailingRequestsKeepOnlyWhatAReportWrites) {
  exchange::Record none = MakeRecord({});
  // Without per-request counts the total still reaches 1000, but no request is stored, so memory
  // does not grow with the list.
  exchange::RunSummary unreported(exchange::SummaryRule::Exchanges, exchange::PerRequestCounts::NotKept);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    none.requestIndex = i;
    unreported.Add(none);
  }
  EXPECT_EQ(unreported.Failed(), 1000u);
  EXPECT_EQ(unreported.RequestCount(), 0u);

  exchange::RunSummary reported;
  // Ten more than the bound, each failing once: all keep their failed count, but the last ones
  // have no description.
  const std::uint32_t requests = exchange::MaxDescribedFailures + 10;
  for (std::uint32_t i = 0; i < requests; ++i) {
    none.requestIndex = i;
    reported.Add(none);
  }
  std::size_t described = 0;
  for (std::uint32_t i = 0; i < requests; ++i) {
    const exchange::RunSummary::PerRequest p = reported.Request(i);
    EXPECT_EQ(p.failed, 1u);
    described += p.failures.size();
  }
  EXPECT_EQ(described, exchange::MaxDescribedFailures);
  EXPECT_TRUE(reported.Request(requests - 1).failures.empty());
}

// A report with every kind of case (passed, failed, a device error, not run)
// and an interrupted run, as a strict CI importer validates it.
TEST(RunSummary, JUnitReportValidatesAgainstTheImportersSchema) {
  exchange::RunPlan plan;
  plan.requests.resize(4);
  // Gives each request a line number of its own, starting at 2.
  for (std::size_t i = 0; i < plan.requests.size(); ++i) plan.requests[i].line = i + 2;
  exchange::RunSummary summary;
  exchange::Record ok = MakeRecord(Answer());
  ok.requestIndex = 0;
  summary.Add(ok);
  exchange::Record none = MakeRecord({});
  none.requestIndex = 1;
  summary.Add(none);
  exchange::Record failed = MakeRecord({});
  failed.requestIndex = 2;
  // A device error is reported under errors, not failures, so the four requests give one failure
  // and one error; the fourth gets no record.
  failed.judgement.verdict = Verdict::DeviceError;
  failed.failure = std::make_shared<const exchange::DeviceFailure>(
      exchange::DeviceFailure{"FT_Write - General IO error...", "Input/output error"});
  summary.Add(failed);
  const std::string xml =
      exchange::JUnitXml({exchange::SuiteNameOf("lists/bench.csv"), 1.5, "stopped by the user"}, summary, plan);
  EXPECT_EQ(xml.find("<testsuites tests=\"4\" failures=\"1\" errors=\"1\" time=\"1.500\">"), xml.find("<testsuites"))
      << xml;

  const testsupport::TempFile report("junit-report.xml", xml);
  // Single quotes keep spaces in the paths from splitting the arguments, and 2>&1 sends xmllint's
  // complaints into the pipe, so a failing test can print them.
  const std::string command = std::string("xmllint --noout --schema '") + JUnitSchema + "' '" + report.Path() +
                              "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) said += chunk;
  // The output is read to its end first, so xmllint cannot block on a full pipe. pclose gives the
  // shell's exit status, which is also non-zero when xmllint is not found.
  EXPECT_EQ(pclose(pipe), 0) << said << xml;
}

}  // namespace
