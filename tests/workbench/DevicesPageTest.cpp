// The devices page on a real serial port: a pseudo-terminal whose other side
// the test drives as the master, a table opened from a file, live counts per
// rule, and every control named for screen readers.
#include "workbench/DevicesPage.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "protocol/Frame.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TempFile.h"
#include "tests/workbench/OpenedTable.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

QApplication& Application() { return testsupport::TheApplication<QApplication>("workbench_devices_page_test"); }

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

// The device table the page loads.
struct TableFile : testsupport::TempFile {
  explicit TableFile(const std::string& text) : TempFile("devices", text) {}
  QString Path() const { return QString::fromStdString(TempFile::Path()); }
};

// The master's side of a terminal pair: the page opens the other side.
class Master {
 public:
  Master() {
    termios raw{};
    cfmakeraw(&raw);
    std::array<char, 256> name{};
    if (::openpty(&fd_, &slave_, name.data(), &raw, nullptr) == 0) path_ = name.data();
  }
  ~Master() {
    ::close(fd_);
    ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  void Send(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // What came back within `wait`, read as it comes.
  Bytes Heard(std::chrono::milliseconds wait, std::size_t enough) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (got.size() < enough && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
      }
    }
    return got;
  }

 private:
  int fd_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST(DevicesPage, AnswersByItsTableAndCountsEachRule) {
  Application();
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  Master master;
  ASSERT_FALSE(master.Path().empty());
  TableFile table("to,command,reply_data,fault,comment\n4,1,00 2A,,status\n4,,,no-reply,the rest\n");
  workbench::DevicesPage page([&] { return QString::fromStdString(master.Path()); });
  page.show();
  ASSERT_TRUE(workbenchtest::OpenedTable(page, table.Path())) << page.StatusText().toStdString();
  EXPECT_EQ(page.Table().rowCount(), 2);
  ASSERT_TRUE(page.Start()) << page.StatusText().toStdString();

  const Bytes request = protocol::MakeFrame({4, 16, 9, 1, 0}, {});
  const Bytes reply = protocol::MakeFrame({16, 4, 9, 1, 0}, Bytes{0x00, 0x2A});
  master.Send(request);
  // The break before it is the line held low, which a terminal does not carry.
  EXPECT_EQ(master.Heard(2s, reply.size()), reply);
  master.Send(protocol::MakeFrame({4, 16, 10, 7, 0}, {}));
  EXPECT_TRUE(master.Heard(100ms, 1).empty());
  QTRY_COMPARE_WITH_TIMEOUT(page.MatchesOf(1), std::uint64_t{1}, 2000);
  EXPECT_EQ(page.MatchesOf(0), 1u);
  EXPECT_EQ(page.Table().item(0, 4)->text(), QStringLiteral("1"));
  page.Stop();
  EXPECT_FALSE(page.Serving());
  EXPECT_TRUE(page.StatusText().contains(QStringLiteral("Услышано: 2"))) << page.StatusText().toStdString();
  d2xx::InstallBackend(nullptr);
}

// The kernel's RS-485 mode on a pseudo-terminal, whose driver has none: refused
// in the page's words with the driver's reason as details, and the port is
// left free for the next start.
TEST(DevicesPage, ADirectionTheDriverLacksIsRefusedWithItsReason) {
  Application();
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  Master master;
  ASSERT_FALSE(master.Path().empty());
  TableFile table("to,reply_data\n4,00\n");
  workbench::DevicesPage page([&] { return QString::fromStdString(master.Path()); });
  workbench::LineChoice kernel;
  kernel.direction = protocol::Direction::Kernel;
  page.SetLineSource(workbench::FixedLine(kernel));
  ASSERT_TRUE(workbenchtest::OpenedTable(page, table.Path())) << page.StatusText().toStdString();
  EXPECT_FALSE(page.Start());
  EXPECT_FALSE(page.Serving());
  // The page's words; the driver's below them, as its details.
  EXPECT_TRUE(page.StatusText().startsWith(QStringLiteral("Драйвер адаптера «%1» не умеет управлять передатчиком так: "
                                                          "«ядро RS-485».")
                                               .arg(QString::fromStdString(master.Path()))))
      << page.StatusText().toStdString();
  EXPECT_FALSE(page.StatusText().contains(QStringLiteral("RS-485 mode"))) << page.StatusText().toStdString();
  EXPECT_TRUE(page.Details().contains(QStringLiteral("(pty) has no RS-485 mode"))) << page.Details().toStdString();
  page.SetLineSource(workbench::FixedLine());
  EXPECT_TRUE(page.Start()) << page.StatusText().toStdString();
  page.Stop();
  d2xx::InstallBackend(nullptr);
}

TEST(DevicesPage, ABadTableIsRefusedWithItsPositionAndNothingStarts) {
  Application();
  TableFile table("to,fault\n1,loud\n");
  workbench::DevicesPage page([] { return QStringLiteral("nowhere"); });
  EXPECT_FALSE(workbenchtest::OpenedTable(page, table.Path()));
  EXPECT_TRUE(page.StatusText().contains(table.Path() + QStringLiteral(":2:3:"))) << page.StatusText().toStdString();
  EXPECT_FALSE(page.Start());
}

// A table that is slow to come (a FIFO nobody writes yet) is read off the
// window's thread: the page says it reads, the window goes on, and the read
// ends with the table or a refusal once the other end has written.
TEST(DevicesPage, ATableThatIsSlowToComeFreezesNothing) {
  Application();
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("devices-fifo-" + std::to_string(::getpid()) + ".csv");
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  workbench::DevicesPage page([] { return QStringLiteral("nowhere"); });
  QSignalSpy read(&page, &workbench::DevicesPage::TableRead);
  std::atomic<bool> ended{false};
  QObject::connect(&page, &workbench::DevicesPage::TableRead, [&] { ended = true; });
  ASSERT_TRUE(page.OpenTable(QString::fromStdString(fifo.string())));
  EXPECT_TRUE(page.ReadingTable());
  EXPECT_TRUE(page.StatusText().startsWith(QStringLiteral("Читаю таблицу"))) << page.StatusText().toStdString();
  EXPECT_FALSE(page.Start());
  int turns = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
  tick.start(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return turns >= 3; }, 5000));
  EXPECT_TRUE(read.isEmpty());

  // The other end: written once the page has it open; a page that refused
  // the file without opening it has ended its read by then.
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const std::string table = "to,reply_data\n4,00\n";
        EXPECT_EQ(::write(fd, table.data(), table.size()), static_cast<ssize_t>(table.size()));
        ::close(fd);
        return;
      }
      if (ended) return;
      std::this_thread::sleep_for(5ms);
    }
  });
  EXPECT_TRUE(read.wait(30'000) || !read.isEmpty());
  writer.join();
  EXPECT_FALSE(page.ReadingTable());
  EXPECT_FALSE(page.StatusText().startsWith(QStringLiteral("Читаю таблицу"))) << page.StatusText().toStdString();
  std::filesystem::remove(fifo);
}

TEST(DevicesPage, EveryControlHasANameForScreenReaders) {
  Application();
  workbench::DevicesPage page([] { return QString(); });
  std::vector<QWidget*> controls;
  for (QAbstractButton* b : page.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) controls.push_back(b);
  for (QLabel* l : page.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) controls.push_back(l);
  controls.push_back(&page.Table());
  ASSERT_GE(controls.size(), 6u);
  for (QWidget* w : controls) EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
}

}  // namespace
