#pragma once
// The subcommands, one row each: a new subcommand is one row here and one
// file of its own.

#include <span>
#include <string_view>

#include "app/CommandOptions.h"
#include "app/StartOptions.h"

namespace app {

struct Subcommand {
  std::string_view name;
  // One line for the list of subcommands.
  std::string_view summary;
  // Adds the subcommand's options and its description to the parser.
  void (*options)(Options&);
  // Runs it on the installed backend; returns the exit status.
  int (*run)(const Options&, BusChoice bus);
  // Whether it takes positional arguments (a frame list's FILE).
  bool positional = false;
};

std::span<const Subcommand> Subcommands();
const Subcommand* FindSubcommandNamed(std::string_view name);

// The rows, each defined in the subcommand's own file.
extern const Subcommand SendSubcommand;
extern const Subcommand RunListSubcommand;
extern const Subcommand ScanSubcommand;
extern const Subcommand ListenSubcommand;
extern const Subcommand ServeSubcommand;
extern const Subcommand ListSubcommand;

}  // namespace app
