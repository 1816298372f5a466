#pragma once
// One file in two roles (the frame list given as the JUnit report too, a log
// that is also the capture) would have one of them overwrite or corrupt the
// other: such a command is refused before anything is written.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace exchange {

struct FileRole {
  std::string role;  // as the refusal names it: "--junit", "the frame list"
  std::filesystem::path path;
  bool written = true;  // an output; false for a file only read
};

// The first two roles of one file where at least one writes it, as "--junit
// list.csv: the same file as the frame list"; nothing when there are none.
// A file that exists is known by its device and inode (a link or another
// name for it is the same file); one that does not yet by its path. Devices
// (/dev/null) and folders have no role of their own here.
std::optional<std::string> FileInTwoRoles(std::span<const FileRole> roles);

}  // namespace exchange
