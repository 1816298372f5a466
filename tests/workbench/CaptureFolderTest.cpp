// The bus page's capture folder: gone when the program ends by a terminate
// request or a hang-up; left by a killed one and removed at the next start;
// never removed while its program runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestApplication.h"
#include "workbench/CaptureFolder.h"

namespace {

using namespace std::chrono_literals;

QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("capture_folder_test"); }

// The child capturing with its temporary folder in `root`.
class Capturing {
 public:
  explicit Capturing(const QString& root) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), root);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{BUS_CAPTURE_CHILD},
                                                         testsupport::ChildProcess::Channels::Separate, environment);
    if (!child_->WaitForOutput("\n", 10s)) return;
    file_ = QString::fromStdString(child_->Output()).trimmed();
    // The capture's thread makes the file.
    for (int i = 0; i < 500 && !QFileInfo::exists(file_); ++i) std::this_thread::sleep_for(10ms);
  }
  testsupport::ChildProcess& Process() { return *child_; }
  const QString& File() const { return file_; }
  QString Folder() const { return QFileInfo(file_).absolutePath(); }

 private:
  std::unique_ptr<testsupport::ChildProcess> child_;
  QString file_;
};

struct Ending {
  const char* name;
  int signal;
};

class CaptureFolderEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(CaptureFolderEnding, LeavesNothingBehind) {
  Application();
  QTemporaryDir root;
  Capturing capture(root.path());
  ASSERT_FALSE(capture.File().isEmpty()) << capture.Process().Errors();
  ASSERT_TRUE(capture.File().startsWith(root.path()));
  // The capture has written its headers at least.
  ASSERT_TRUE(QFileInfo::exists(capture.File()));
  EXPECT_EQ(capture.Process().Stop(GetParam().signal, 10s), 0) << capture.Process().Errors();
  EXPECT_FALSE(QFileInfo::exists(capture.File()));
  EXPECT_FALSE(QFileInfo::exists(capture.Folder()));
  // Qt may keep a runtime folder of its own there; none of ours is left.
  EXPECT_TRUE(QDir(root.path()).entryList({QStringLiteral("rs485-monitor-bus-*")}, QDir::AllEntries).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureFolderEnding,
                         ::testing::Values(Ending{"Terminate", SIGTERM}, Ending{"HangUp", SIGHUP},
                                           Ending{"Interrupt", SIGINT}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CaptureFolder, AKilledProgramsFolderGoesAtTheNextStartALiveOnesStays) {
  Application();
  QTemporaryDir root;
  Capturing killed(root.path());
  Capturing live(root.path());
  ASSERT_FALSE(killed.File().isEmpty()) << killed.Process().Errors();
  ASSERT_FALSE(live.File().isEmpty()) << live.Process().Errors();
  ASSERT_EQ(killed.Process().Stop(SIGKILL, 10s), -1);
  ASSERT_TRUE(QFileInfo::exists(killed.File()));
  // A folder of another name, and one of ours in this process.
  ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("someone-elses")));
  const std::unique_ptr<workbench::CaptureFolder> own = workbench::CaptureFolder::Make(root.path());
  ASSERT_TRUE(own);

  EXPECT_EQ(workbench::RemoveDeadCaptureFolders(root.path()), 1);
  EXPECT_FALSE(QFileInfo::exists(killed.Folder()));
  EXPECT_TRUE(QFileInfo::exists(live.File()));
  EXPECT_TRUE(QFileInfo::exists(own->Path()));
  EXPECT_TRUE(QFileInfo::exists(QDir(root.path()).filePath(QStringLiteral("someone-elses"))));
  // The next start of the window does the same.
  EXPECT_EQ(workbench::RemoveDeadCaptureFolders(root.path()), 0);
  EXPECT_EQ(live.Process().Stop(SIGTERM, 10s), 0);
  EXPECT_FALSE(QFileInfo::exists(live.Folder()));
}

// A folder of ours holding something else (a user's saved copy) is kept with
// it when its program is gone: only what the program put there goes.
TEST(CaptureFolder, WhatTheProgramDidNotPutThereStays) {
  Application();
  QTemporaryDir root;
  Capturing killed(root.path());
  ASSERT_FALSE(killed.File().isEmpty()) << killed.Process().Errors();
  ASSERT_EQ(killed.Process().Stop(SIGKILL, 10s), -1);
  QFile kept(QDir(killed.Folder()).filePath(QStringLiteral("kept.pcapng")));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  EXPECT_EQ(workbench::RemoveDeadCaptureFolders(root.path()), 0);
  EXPECT_TRUE(kept.exists());
  EXPECT_FALSE(QFileInfo::exists(killed.File()));
}

}  // namespace
