#include "app/FileRoleCheck.h"

#include <array>
#include <optional>
#include <vector>

#include "exchange/records/FileRoles.h"

namespace app {
namespace {

struct FileOption {
  const char* name;
  bool written;
};

// Every option of any subcommand that names a file, and whether it writes it.
constexpr std::array<FileOption, 6> FileOptions{{
    {"table", false},
    {"simulate-table", false},
    {"log", true},
    {"junit", true},
    {"pcap", true},
    {"pty-link", true},
}};

// Standard input, where a list may come from, is no file of ours.
constexpr char StdinName[] = "-";

}  // namespace

void RefuseFileInTwoRoles(const Options& o, bool positionalList) {
  std::vector<exchange::FileRole> roles;
  if (positionalList) {
    for (const QString& file : o.parser.positionalArguments()) {
      const std::string path = o.Exact(Bytes(file), "FILE");
      if (path != StdinName) roles.push_back({"the frame list", path, false});
    }
  }
  const QStringList given = o.parser.optionNames();
  for (const FileOption& f : FileOptions) {
    const QString name = QString::fromLatin1(f.name);
    if (!given.contains(name)) continue;
    const std::string path = o.ExactValue(name);
    if (!path.empty()) roles.push_back({"--" + std::string(f.name), path, f.written});
  }
  if (const std::optional<std::string> shared = exchange::FileInTwoRoles(roles)) throw UsageError(*shared);
}

}  // namespace app
