#include "exchange/runs/JUnit.h"

#include <cstdio>
#include <filesystem>

#include "exchange/records/Escape.h"

namespace exchange {
namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

std::string Seconds(double s, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, s);
  return text;
}

std::string CaseName(const RunRequest& rq, std::size_t i) {
  std::string name = rq.line ? "line " + Number(rq.line) : "request " + Number(i + 1);
  name += ": to " + Number(rq.header.destination) + " command " + Number(rq.header.command);
  if (!rq.comment.empty()) name += " (" + rq.comment + ")";
  return name;
}

}  // namespace

std::string SuiteNameOf(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string stem = p.stem().string();
  return stem.empty() ? path : stem;
}

std::string JUnitXml(const JUnitReport& report, const RunSummary& summary, const RunPlan& plan) {
  if (plan.source) return JUnitXml(report, summary, *plan.source);
  RequestSpan requests(plan.requests);
  return JUnitXml(report, summary, requests);
}

std::string JUnitXml(const JUnitReport& report, const RunSummary& summary, RequestSource& requests) {
  const std::size_t count = requests.Read();
  std::uint64_t failures = 0, errors = 0, skipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const RunSummary::PerRequest p = summary.Request(i);
    if (p.exchanges == 0) ++skipped;
    else if (p.deviceErrors > 0) ++errors;
    else if (p.failed > 0) ++failures;
  }
  const std::string tests = "tests=\"" + Number(count) + "\" failures=\"" + Number(failures) + "\" errors=\"" +
                            Number(errors) + "\"";
  const std::string time = "time=\"" + Seconds(report.seconds, "%.3f") + "\"";
  const std::string suite = XmlText(report.suite);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Strict importers take a skipped count on the suite only, never on the
  // suites around it, and refuse the whole report otherwise.
  xml += "<testsuites " + tests + " " + time + ">\n";
  xml += "  <testsuite name=\"" + suite + "\" " + tests + " skipped=\"" + Number(skipped) + "\" " + time + ">\n";
  if (report.interrupted) {
    xml += "    <properties>\n      <property name=\"interrupted\" value=\"" +
           XmlText(*report.interrupted + " after " + Number(summary.Exchanges()) + " exchanges") +
           "\"/>\n    </properties>\n";
  }
  for (std::size_t i = 0; i < count; ++i) {
    const RunSummary::PerRequest p = summary.Request(i);
    const RunRequest* request = requests.At(i);
    if (!request) break;
    xml += "    <testcase classname=\"" + suite + "\" name=\"" + XmlText(CaseName(*request, i)) +
           "\" time=\"" + Seconds(static_cast<double>(p.wallUs) / 1e6, "%.6f") + "\"";
    if (p.exchanges == 0) {
      const std::string why = report.interrupted ? "not run: " + *report.interrupted : std::string("not run");
      xml += ">\n      <skipped message=\"" + XmlText(why) + "\"/>\n    </testcase>\n";
      continue;
    }
    if (p.failed == 0) {
      xml += "/>\n";
      continue;
    }
    const std::string message = Number(p.failed) + " of " + Number(p.exchanges) + " exchanges failed";
    std::string body;
    for (const std::string& f : p.failures) body += f + '\n';
    if (p.failed > p.failures.size()) body += "... and " + Number(p.failed - p.failures.size()) + " more\n";
    const bool error = p.deviceErrors > 0;
    xml += ">\n      <" + std::string(error ? "error" : "failure") + " message=\"" + XmlText(message) +
           "\" type=\"" + (error ? "device" : "exchange") + "\">" + XmlText(body) + "</" +
           (error ? "error" : "failure") + ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace exchange
