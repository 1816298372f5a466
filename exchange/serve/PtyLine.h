#pragma once
// A pseudo-terminal the server makes for itself: it talks on the terminal's
// master side, and the master program opens the port at `path` as it would
// an adapter's. A terminal carries no break: the break before an answer is
// the 0x00 byte a host reads for one. Unix only.

#include <memory>
#include <string>

#include "exchange/serve/Serve.h"

namespace exchange {

// Nothing with the reason when the system has no terminal to give.
std::unique_ptr<ServeLine> OpenPtyLine(std::string& path, std::string& error);

// A symbolic link to the terminal's port, for scripts, that never takes the
// place of anything but a link a serve left behind.
class PtyLink {
 public:
  // Makes `path` lead to `port`, under a fresh name beside it renamed into
  // place. Refused, with the reason, when anything stands at `path` but a
  // link to a port in the terminals' folder, or when that port is still open
  // (another serve uses the link); a link whose serve is gone is replaced.
  static std::unique_ptr<PtyLink> Make(const std::string& path, const std::string& port, std::string& error);
  // Removes the link if it still is ours and leads to our port.
  ~PtyLink();
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

 private:
  PtyLink(std::string path, std::string port, unsigned long long inode)
      : path_(std::move(path)), port_(std::move(port)), inode_(inode) {}
  std::string path_;
  std::string port_;
  unsigned long long inode_;
};

}  // namespace exchange
