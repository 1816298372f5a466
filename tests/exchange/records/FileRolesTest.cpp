// One file in two roles, told by the file itself where it exists and by its
// path where it does not yet.
#include "exchange/records/FileRoles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using exchange::FileRole;

// A folder with a frame list, a link to it, a second name (a hard link) for
// it, and a fifo.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "file-roles-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::ofstream(path_ / "list.csv") << "to\n1\n";
    std::ofstream(path_ / "other.csv") << "to\n2\n";
    fs::create_symlink(path_ / "list.csv", path_ / "alias.csv");
    fs::create_hard_link(path_ / "list.csv", path_ / "second-name.csv");
    fs::create_directory(path_ / "sub");
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct Case {
  const char* name;
  std::vector<std::pair<std::string, const char*>> roles;  // role -> file in the folder
  std::optional<std::string> refusal;                       // the message's start, or none
};

TEST(FileInTwoRoles, IsRefusedWhereAnOutputIsAnInputOrAnotherOutput) {
  const Folder folder;
  const Case cases[] = {
      {"the list as the report", {{"the frame list", "list.csv"}, {"--junit", "list.csv"}},
       "--junit " + (folder / "list.csv").string() + ": the same file as the frame list"},
      {"the list as the log", {{"the frame list", "list.csv"}, {"--log", "list.csv"}}, "--log "},
      {"the list by a link to it", {{"the frame list", "list.csv"}, {"--junit", "alias.csv"}}, "--junit "},
      {"the list by a second name", {{"the frame list", "list.csv"}, {"--pcap", "second-name.csv"}}, "--pcap "},
      {"the list by another path", {{"the frame list", "list.csv"}, {"--log", "sub/../list.csv"}}, "--log "},
      {"two outputs not made yet", {{"--pcap", "x"}, {"--log", "x"}}, "--log " + (folder / "x").string() + ": the same file as --pcap"},
      {"two outputs, one by another path", {{"--pcap", "x"}, {"--log", "sub/../x"}}, "--log "},
      {"the report as the device table", {{"--table", "list.csv"}, {"--log", "list.csv"}}, "--log "},
      {"each output a file of its own", {{"the frame list", "list.csv"}, {"--junit", "r.xml"}, {"--log", "l.jsonl"}}, {}},
      {"two inputs are one file", {{"--table", "list.csv"}, {"--simulate-table", "alias.csv"}}, {}},
      {"another file", {{"the frame list", "list.csv"}, {"--log", "other.csv"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FileRole> roles;
    for (const auto& [role, file] : c.roles) {
      const bool read = role == "the frame list" || role == "--table" || role == "--simulate-table";
      roles.push_back({role, folder / file, !read});
    }
    const std::optional<std::string> refusal = exchange::FileInTwoRoles(roles);
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << refusal.value_or("accepted");
    if (c.refusal) {
      EXPECT_EQ(refusal->rfind(*c.refusal, 0), 0u) << *refusal;
    }
  }
}

// Devices stand for no file of their own: two outputs thrown away alike.
TEST(FileInTwoRoles, DevicesAreNoFileOfTheirOwn) {
  const std::vector<FileRole> roles{{"--log", "/dev/null", true}, {"--pcap", "/dev/null", true}};
  EXPECT_FALSE(exchange::FileInTwoRoles(roles));
}

}  // namespace
