#pragma once
// The JUnit XML report that CI servers read: one test case per request of
// the plan, repeats folded in. A driver failure is an <error>, a wrong or
// missing reply a <failure>, a request never sent <skipped>; a case's time is
// the wall time of its own exchanges.

#include <optional>
#include <string>

#include "exchange/records/Summary.h"
#include "exchange/runs/Run.h"

namespace exchange {

struct JUnitReport {
  // The suite's name: the frame list's file name without its folder and
  // extension ("mixed" for lists/mixed.csv), which CI servers show as the class.
  std::string suite;
  double seconds = 0;
  // Why the run ended early (an interrupt, a failed write), when it did.
  std::optional<std::string> interrupted;
};

// One case per request read: a list cut short by a row that could not be
// read has a case for each row before it.
std::string JUnitXml(const JUnitReport& report, const RunSummary& summary, RequestSource& requests);
std::string JUnitXml(const JUnitReport& report, const RunSummary& summary, const RunPlan& plan);

// "mixed" for "lists/mixed.csv"; the name itself when it has no extension.
std::string SuiteNameOf(const std::string& path);

}  // namespace exchange
