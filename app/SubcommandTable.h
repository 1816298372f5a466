#pragma once
// The subcommands, one row each, defined in the subcommand's own file
// (app/Subcommand<Name>.cpp defines `Subcommand<Name>`); app/CMakeLists.txt
// lists the names once, and the table, --help and the build follow that
// list. A row says which shared options the subcommand takes and how they
// are read; the job loop sets up from it what every job shares.

#include <memory>
#include <span>
#include <string_view>

#include "app/Job.h"
#include "app/SharedOptions.h"

namespace app {

struct Subcommand {
  std::string_view name;
  // One line for the list of subcommands.
  std::string_view summary;
  // The shared options it takes (app/SharedOptions.h), and how it reads them.
  SharedSet shared;
  ReadingSet reading;
  // Adds its description and its own options to the parser.
  void (*options)(Options&);
  // Reads its own options and makes its job; the job loop runs it.
  std::unique_ptr<Job> (*job)(const JobInput&);
  // Whether it takes positional arguments (a frame list's FILE).
  bool positional = false;
};

std::span<const Subcommand* const> Subcommands();
const Subcommand* FindSubcommandNamed(std::string_view name);

// The subcommands with their summaries, one a line ("  send\tsend one
// frame ..."), for a mistyped one; SubcommandHelpText (app/Subcommands.h)
// sets them in columns for --help.
std::string SubcommandListText();

// Declares the row's options on the parser: its own, then the shared ones.
void DescribeSubcommand(const Subcommand& row, Options& o);

}  // namespace app
