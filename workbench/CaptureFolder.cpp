#include "workbench/CaptureFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace workbench {
namespace {

constexpr char FolderPrefix[] = "rs485-monitor-bus-";
constexpr char CaptureFileName[] = "capture.pcapng";
constexpr char LockFileName[] = "owner.lock";
// A folder is made, then its lock: one without a lock younger than this may
// be another program's in the making.
constexpr qint64 UnlockedGraceSeconds = 60;

QString Inside(const QString& folder, const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); }

// Whether the program that made `folder` is gone; the lock is then ours
// (`lock`), to be let go once the folder is removed.
bool OwnerGone(const QFileInfo& folder, std::unique_ptr<QLockFile>& lock) {
  const QString lockPath = Inside(folder.filePath(), LockFileName);
  if (!QFileInfo::exists(lockPath)) {
    return folder.lastModified().secsTo(QDateTime::currentDateTime()) > UnlockedGraceSeconds;
  }
  lock = std::make_unique<QLockFile>(lockPath);
  // Held for as long as its program runs: stale only once that is gone
  // (its process, or another program under its number).
  lock->setStaleLockTime(0);
  return lock->tryLock(0);
}

}  // namespace

CaptureFolder::CaptureFolder(const QString& root)
    : folder_(QDir(root).filePath(QString::fromLatin1(FolderPrefix) + QStringLiteral("XXXXXX"))) {}

std::unique_ptr<CaptureFolder> CaptureFolder::Make(const QString& root) {
  std::unique_ptr<CaptureFolder> made(new CaptureFolder(root));
  if (!made->folder_.isValid()) return nullptr;
  made->lock_ = std::make_unique<QLockFile>(Inside(made->Path(), LockFileName));
  made->lock_->setStaleLockTime(0);
  if (!made->lock_->tryLock(0)) return nullptr;
  return made;
}

CaptureFolder::~CaptureFolder() {
  // The lock goes last: until then no other start takes the folder for dead.
  QFile::remove(CaptureFile());
  lock_.reset();
}

QString CaptureFolder::CaptureFile() const { return Inside(Path(), CaptureFileName); }

int RemoveDeadCaptureFolders(const QString& root) {
  int removed = 0;
  const QFileInfoList folders = QDir(root).entryInfoList({QString::fromLatin1(FolderPrefix) + u'*'},
                                                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& folder : folders) {
    // Another user's folder in a shared /tmp is closed to us (made 0700).
    if (!folder.isWritable()) continue;
    std::unique_ptr<QLockFile> lock;
    if (!OwnerGone(folder, lock)) continue;
    // Only what the program put there; anything else keeps the folder.
    QFile::remove(Inside(folder.filePath(), CaptureFileName));
    if (lock) lock->unlock();
    if (QDir(root).rmdir(folder.fileName())) ++removed;
  }
  return removed;
}

}  // namespace workbench
