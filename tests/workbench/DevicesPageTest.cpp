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
#include <QRegularExpression>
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
#include "sim/DemoBus.h"
#include "tests/support/TempFile.h"
#include "tests/support/TestApplication.h"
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
  // The break before it reaches a terminal as one 00 byte.
  Bytes sent{0x00};
  sent.insert(sent.end(), reply.begin(), reply.end());
  EXPECT_EQ(master.Heard(2s, sent.size()), sent);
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

// The counts of the status line add up to what was heard: a request to an
// address nobody here serves and noise have counts of their own.
TEST(DevicesPage, TheCountsAddUpToWhatWasHeard) {
  Application();
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  Master master;
  ASSERT_FALSE(master.Path().empty());
  TableFile table("to,command,reply_data\n4,1,00 2A\n");
  workbench::DevicesPage page([&] { return QString::fromStdString(master.Path()); });
  ASSERT_TRUE(workbenchtest::OpenedTable(page, table.Path())) << page.StatusText().toStdString();
  ASSERT_TRUE(page.Start()) << page.StatusText().toStdString();
  const Bytes answered = protocol::MakeFrame({4, 16, 1, 1, 0}, {});
  master.Send(answered);
  EXPECT_FALSE(master.Heard(2s, 1).empty());
  master.Send(protocol::MakeFrame({4, 16, 2, 7, 0}, {}));  // no rule for command 7
  master.Send(protocol::MakeFrame({5, 16, 3, 1, 0}, {}));  // nobody serves 5
  master.Send(protocol::MakeFrame({6, 16, 4, 1, 0}, {}));
  QTRY_COMPARE_WITH_TIMEOUT(page.Counts().heard, std::uint64_t{4}, 2000);
  page.Stop();
  const QString status = page.StatusText();
  const QRegularExpressionMatch heard = QRegularExpression(QStringLiteral("Услышано: (\\d+)")).match(status);
  ASSERT_TRUE(heard.hasMatch()) << status.toStdString();
  const QString parts = status.mid(heard.capturedEnd());
  std::uint64_t sum = 0;
  for (auto it = QRegularExpression(QStringLiteral(": (\\d+)")).globalMatch(parts.section(u'\n', 0, 0)); it.hasNext();) {
    sum += it.next().captured(1).toULongLong();
  }
  EXPECT_EQ(sum, heard.captured(1).toULongLong()) << status.toStdString();
  EXPECT_TRUE(status.contains(QStringLiteral("отвечено: 1, с ошибкой: 0, без правила: 1, не нашим адресам: 2")))
      << status.toStdString();
  d2xx::InstallBackend(nullptr);
}

// Each rule in the window's words, as the table's cells have it.
TEST(DevicesPage, ShowsEachRuleInTheWindowsWords) {
  Application();
  const struct {
    const char* row;
    const char* shown;
  } cases[] = {
      {"4,,,,,", "кому 4"},
      {"5,3,,,,", "кому 5, команда 3"},
      {"5,,7,01 02,,", "кому 5, расширение 7, данные 01 02"},
      {"6,,,01 *,,", "кому 6, данные начинаются с 01"},
      {"7,,,,bad-checksum,3", "кому 7, неверная контрольная сумма на каждый 3-й запрос"},
      {"8,,,,partial:4,", "кому 8, неполный ответ: 4 байт"},
      {"8,,,,late:50,", "кому 8, ответ с опозданием на 50 мс"},
      {"8,,,,noise:3,", "кому 8, помехи вместо ответа: 3 байт"},
      {"8,,,,no-reply,", "кому 8, молчит"},
      {"8,,,,wrong-transaction,", "кому 8, ответ с чужой транзакцией"},
      {"8,,,,wrong-from,", "кому 8, ответ от чужого адреса"},
      {"8,,,,echo-only,", "кому 8, только эхо запроса"},
  };
  std::string text = "to,command,extension,data,fault,every\n";
  for (const auto& c : cases) text += std::string(c.row) + "\n";
  TableFile table(text);
  workbench::DevicesPage page([] { return QStringLiteral("nowhere"); });
  ASSERT_TRUE(workbenchtest::OpenedTable(page, table.Path())) << page.StatusText().toStdString();
  ASSERT_EQ(page.Table().rowCount(), static_cast<int>(std::size(cases)));
  for (int row = 0; row < page.Table().rowCount(); ++row) {
    EXPECT_EQ(page.Table().item(row, 2)->text(), QString::fromUtf8(cases[row].shown)) << cases[row].row;
  }
}

// On the simulated bus adapter A has devices of its own at 1, 2 and 3: a
// table that serves 1 too is warned of, with who answers.
TEST(DevicesPage, AnotherDeviceAnsweringAServedAddressIsWarnedOf) {
  Application();
  d2xx::InstallBackend(sim::MakeDemoBackend());
  TableFile table("to,reply_data\n1,00\n9,00\n");
  workbench::DevicesPage page([] { return QString::fromLatin1(sim::DemoAdapterA); });
  ASSERT_TRUE(workbenchtest::OpenedTable(page, table.Path())) << page.StatusText().toStdString();
  ASSERT_TRUE(page.Start()) << page.StatusText().toStdString();
  const QString warning = QStringLiteral("Адрес 1 отвечает не только эта таблица: на линии слышны ответы от 1, "
                                         "которых она не давала");
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.StatusText().contains(warning); }, 5000)) << page.StatusText().toStdString();
  EXPECT_FALSE(page.StatusText().contains(QStringLiteral("Адрес 9"))) << page.StatusText().toStdString();
  page.Stop();
  EXPECT_TRUE(page.StatusText().contains(warning)) << page.StatusText().toStdString();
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
