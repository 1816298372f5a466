#pragma once
// Before a subcommand writes anything: no file it is given stands in two
// roles where one writes it (`run list.csv --junit list.csv`).

#include "app/CommandOptions.h"

namespace app {

// Throws UsageError naming the file and its two roles. `positionalList`: the
// subcommand's argument is a list it reads (run's FILE).
void RefuseFileInTwoRoles(const Options& o, bool positionalList);

}  // namespace app
