#pragma once
// The folder the bus page's capture file is written in: one of its own under
// the temporary folder, named "rs485-monitor-bus-XXXXXX" so it is told apart
// from anything else there, and holding a lock file for as long as the
// program that made it runs. It goes with the page (a clean quit, a terminate
// request, a hang-up); a program that is killed leaves it behind, and the
// next start removes it: only folders of this name whose lock says their
// program is gone, never one of a program still running.

#include <QLockFile>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace workbench {

class CaptureFolder {
 public:
  // A new folder under `root`; null when none can be made there.
  static std::unique_ptr<CaptureFolder> Make(const QString& root);
  // Removes the folder and what it holds.
  ~CaptureFolder();
  CaptureFolder(const CaptureFolder&) = delete;
  CaptureFolder& operator=(const CaptureFolder&) = delete;

  QString Path() const { return folder_.path(); }
  // The capture file in it.
  QString CaptureFile() const;

 private:
  explicit CaptureFolder(const QString& root);

  QTemporaryDir folder_;
  std::unique_ptr<QLockFile> lock_;
};

// Removes under `root` the capture folders whose programs are gone (what such
// a folder holds of its own, then the folder); the number removed.
int RemoveDeadCaptureFolders(const QString& root);

}  // namespace workbench
