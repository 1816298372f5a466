#include "app/CommandOptions.h"

#include <QCommandLineOption>
#include <cstdio>
#include <optional>

#include "app/JobLoop.h"
#include "exchange/lists/DeviceTable.h"
#include "sim/DemoBus.h"

namespace app {

// Bytes and Text both use the system's 8-bit encoding. Bytes that are invalid in it do not survive
// the way through QString and back, which is what Options::Exact checks for.
std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString Text(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())); }

void Options::Add(const QString& name, const QString& description, const QString& value) {
  parser.addOption(QCommandLineOption(name, description, value));
  declared.emplace(name, description);
}

// Looks for the decoded value among the untouched arguments. If it is found there byte for byte,
// the decoding lost nothing and the value can be used as a name or path; otherwise it throws.
std::string Options::Exact(const std::string& value, const std::string& what) const {
  for (const std::string& a : raw) {
    // Covers both spellings: "--log FILE" has the value as an argument of its own, "--log=FILE"
    // has it after the equals sign.
    if (a == value || (a.size() > value.size() && a.ends_with("=" + value))) return value;
  }
  throw UsageError(what + ": the name has bytes that are not text in the system's encoding, so it cannot be "
                          "used as given");
}

// The fallback is returned as it is, without a range check, so a bound's default has to be a value
// the caller can use.
std::uint32_t Options::Number(const QString& name, const exchange::Bound& bound) const {
  if (!parser.isSet(name)) return bound.fallback;
  const std::string text = Value(name);
  const std::optional<std::uint32_t> v = exchange::ParseNumber(text, bound.max);
  // ParseNumber is given only the upper limit, so the lower one is checked here. The message
  // repeats the text as typed.
  if (!v || *v < bound.min) {
    throw UsageError("--" + Bytes(name) + ": expected a number from " + std::to_string(bound.min) + " to " +
                     std::to_string(bound.max) + " (decimal or 0x hex), not '" + text + "'");
  }
  return *v;
}

QString DefaultHelp(const exchange::Bound& bound) { return QString::fromStdString(exchange::DefaultText(bound)); }

void ApplySimulateTable(const Options& o, BusChoice bus) {
  if (!o.IsSet("simulate-table")) return;
  if (bus != BusChoice::Simulated) throw UsageError("--simulate-table: only with --simulate (before the subcommand)");
  // Nothing is open yet: the simulated bus is made again, answering by the table.
  d2xx::InstallBackend(sim::MakeDemoBackend(TableRules(o, "simulate-table")));
}

std::vector<sim::AnswerRule> TableRules(const Options& o, const QString& name) {
  exchange::DeviceTable table;
  try {
    // A FIFO nobody writes to is waited on until Ctrl+C.
    exchange::ReadStop stop;
    const InterruptStop interrupt([&] { stop.Stop(); });
    table = exchange::ReadDeviceTable(o.ExactValue(name), &stop);
  } catch (const exchange::TableError& e) {
    throw UsageError(e.what());
  }
  for (const std::string& w : table.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  return std::move(table.rules);
}

}  // namespace app
