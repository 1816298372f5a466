#include "exchange/records/FileRoles.h"

#include <vector>

namespace exchange {
namespace {

namespace fs = std::filesystem;

enum class Kind { Existing, Missing, None };

// How a role's file is told from another: an existing file by the system's
// own identity (device and inode), a missing one by its full path, and a
// device, a folder or a path that cannot be looked at not at all.
struct Identity {
  Kind kind = Kind::None;
  fs::path path;
};

Identity IdentityOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::regular || st.type() == fs::file_type::fifo) return {Kind::Existing, path};
  if (st.type() != fs::file_type::not_found) return {};
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return {};
  return {Kind::Missing, full};
}

bool Same(const Identity& a, const Identity& b) {
  if (a.kind == Kind::None || a.kind != b.kind) return false;
  if (a.kind == Kind::Missing) return a.path == b.path;
  std::error_code ec;
  return fs::equivalent(a.path, b.path, ec) && !ec;
}

}  // namespace

std::optional<std::string> FileInTwoRoles(std::span<const FileRole> roles) {
  std::vector<Identity> identities;
  for (const FileRole& r : roles) identities.push_back(IdentityOf(r.path));
  for (std::size_t i = 0; i < roles.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!roles[i].written && !roles[j].written) continue;
      if (!Same(identities[i], identities[j])) continue;
      return roles[i].role + " " + roles[i].path.string() + ": the same file as " + roles[j].role;
    }
  }
  return std::nullopt;
}

}  // namespace exchange
