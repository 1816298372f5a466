#pragma once
// A subcommand's command line as QCommandLineParser parses it, with the
// readers every option shares: names and paths kept byte for byte, numbers
// within their bounds. The options themselves are declared in
// app/SharedOptions (those several subcommands take) and in each
// subcommand's own file.

#include <QCommandLineParser>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/StartOptions.h"
#include "exchange/records/Limits.h"
#include "sim/DeviceModel.h"

namespace app {

std::string Bytes(const QString& text);
QString Text(const std::string& bytes);

struct Options {
  QCommandLineParser parser;
  // The subcommand's arguments as the system handed them over.
  std::vector<std::string> raw;
  // Each option's help text by its name, as it was declared.
  std::map<QString, QString> declared;

  void Add(const QString& name, const QString& description, const QString& value = {});
  bool IsSet(const QString& name) const { return parser.isSet(name); }
  std::string Value(const QString& name) const { return Bytes(parser.value(name)); }
  // A name or path, which must be used byte for byte: one whose bytes do not
  // come back from its text form would name another device or file.
  std::string Exact(const std::string& value, const std::string& what) const;
  std::string ExactValue(const QString& name) const { return Exact(Value(name), "--" + Bytes(name)); }
  // A number option within its bound (decimal or 0x hex); the bound's
  // default when not given.
  std::uint32_t Number(const QString& name, const exchange::Bound& bound) const;
};

// "(default 20)" for a help text.
QString DefaultHelp(const exchange::Bound& bound);

// Before a subcommand that takes --simulate-table runs: the simulated bus's
// devices answer by the table given. A usage error without --simulate, or
// for a table with a mistake (FILE:LINE:COLUMN).
void ApplySimulateTable(const Options& o, BusChoice bus);
// The rules of the device table the option names; warnings on stderr, a
// mistake as a usage error with its place (FILE:LINE:COLUMN).
std::vector<sim::AnswerRule> TableRules(const Options& o, const QString& name);

}  // namespace app
