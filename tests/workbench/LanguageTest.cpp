// One language per window. By default both windows show the program's own
// Russian texts byte for byte, and Qt's own dialogs speak Russian too; no
// visible text of the workbench is English; with --language en both windows
// are English from the program's translation, which has every text; and every
// control of the workbench has a name screen readers read.

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QAccessible>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QSignalSpy>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>
#include <set>

#include "app/Language.h"
#include "app/StartOptions.h"
#include "app/WorkbenchLink.h"
#include "tests/support/TempFile.h"
#include "tests/ui/WindowFixture.h"
#include "ui/DeviceComboBox.h"
#include "workbench/BusPage.h"
#include "workbench/DevicesPage.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/RunnerPage.h"
#include "workbench/WorkbenchWindow.h"

namespace {

// Words a Russian text may hold: names of things that have no other
// (programs, formats, the list's own keywords) and the English language's
// own name in the language box.
const QStringList Allowed = {
    QStringLiteral("RS485"), QStringLiteral("FT232RL"), QStringLiteral("HEX"),     QStringLiteral("udev"),
    QStringLiteral("udevadm"), QStringLiteral("sudo"),  QStringLiteral("rules"),   QStringLiteral("reload"),
    QStringLiteral("control"), QStringLiteral("etc"),   QStringLiteral("ftdi"),    QStringLiteral("latency"),
    QStringLiteral("Wireshark"), QStringLiteral("pcapng"), QStringLiteral("CSV"),   QStringLiteral("csv"),
    QStringLiteral("JSON"),    QStringLiteral("Lines"), QStringLiteral("jsonl"),   QStringLiteral("English"),
    QStringLiteral("same"),  QStringLiteral("reply"),   QStringLiteral("none"),
    QStringLiteral("UTF"),     QStringLiteral("EEPROM"), QStringLiteral("USB"),   QStringLiteral("RTS"),
    // The simulated adapters' own names.
    QStringLiteral("Simulator"),
};

// Returns the runs of three or more Latin letters that are not in Allowed. RS485 holds only the
// two-letter run RS and passes, as OK does. The comparison minds case: reply is allowed, Reply is
// reported.
QStringList EnglishWords(QString text) {
  // Quoted text, hex numbers, paths and patterns such as *.csv are removed first, since they are
  // data and not the program's wording: «0G», 0x1F and /etc/udev leave nothing to match.
  text.remove(QRegularExpression(QStringLiteral("«[^»]*»|0x[0-9A-Fa-f]+|/[\\w./-]+|\\*\\.\\w+")));
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
  QStringList found;
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QString w = it.next().captured();
    if (!Allowed.contains(w)) found << w;
  }
  return found;
}

// The texts a widget shows on screen: its labels, titles, items and headers.
QStringList VisibleTexts(const QWidget& root) {
  QStringList texts;
  // The search goes through the whole tree without asking whether a widget is visible, so pages
  // not in front are read too. The root is not among its own children, which is why its title is
  // added at the end.
  const QList<QWidget*> widgets = root.findChildren<QWidget*>();
  for (const QWidget* w : widgets) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) texts << l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) texts << g->title();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) texts << e->placeholderText();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    }
    if (const auto* t = qobject_cast<const QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
    }
    // A header view can exist without a model, and headerData would then be called on a null
    // pointer.
    if (const auto* h = qobject_cast<const QHeaderView*>(w); h && h->model()) {
      for (int i = 0; i < h->count(); ++i) texts << h->model()->headerData(i, h->orientation()).toString();
    }
    texts << w->toolTip() << w->accessibleName();
  }
  texts << root.windowTitle();
  return texts;
}

// Every node of the accessibility tree under the interface.
void Walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0) {
  // The null check covers children an interface fails to provide; the depth limit ends the
  // recursion if a tree is very deep or loops back on itself.
  if (!node || depth > 40) return;
  visit(node);
  for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), visit, depth + 1);
}

// Every text of a table: its header and each cell.
QStringList CellTexts(const QAbstractItemModel& model) {
  QStringList texts;
  for (int c = 0; c < model.columnCount(); ++c) texts << model.headerData(c, Qt::Horizontal).toString();
  for (int r = 0; r < model.rowCount(); ++r) {
    for (int c = 0; c < model.columnCount(); ++c) texts << model.index(r, c).data().toString();
  }
  return texts;
}

// What the accessibility tree names and says under the widget.
QStringList AccessibleTexts(QWidget& root) {
  QStringList texts;
  Walk(QAccessible::queryAccessibleInterface(&root), [&texts](QAccessibleInterface* node) {
    texts << node->text(QAccessible::Name) << node->text(QAccessible::Description) << node->text(QAccessible::Value);
  });
  return texts;
}

// The bus page during a capture and the devices page while it serves, on
// adapter A of the simulated bus, whose own devices answer address 1: each
// page's labels, cells, dump and accessibility tree, as the user meets them.
QStringList WorkingPagesTexts(workbench::WorkbenchWindow& bench, const QString& adapter) {
  QStringList texts;
  bench.SetAdapterText(adapter);
  bench.ShowPage(workbench::Page::Bus);
  workbench::BusPage& bus = bench.Bus();
  EXPECT_TRUE(bus.Start()) << bus.WarningText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bus.Rows() >= 12; }, 5000));
  bus.Table().selectRow(1);
  texts << VisibleTexts(bus) << CellTexts(*bus.Table().model()) << bus.DumpText() << bench.ProgressText()
        << AccessibleTexts(bus);
  bus.Stop();

  // Every kind of rule, and an address the simulated devices answer too
  // (with other data than theirs: an answer byte for byte like ours would be
  // taken for our own echo).
  testsupport::TempFile table("language-devices.csv",
                              "to,command,extension,data,reply_data,fault,every,comment\n1,,,,00,,,\n"
                              "5,3,7,01 *,,bad-checksum,3,\n6,,,01 02,,partial:4,,\n");
  bench.ShowPage(workbench::Page::Devices);
  workbench::DevicesPage& devices = bench.Devices();
  QSignalSpy read(&devices, &workbench::DevicesPage::TableRead);
  EXPECT_TRUE(devices.OpenTable(QString::fromStdString(table.Path())));
  EXPECT_TRUE(read.wait(10'000) || !read.isEmpty());
  EXPECT_TRUE(devices.Start()) << devices.StatusText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return devices.StatusText().contains(u'⚠'); }, 5000))
      << devices.StatusText().toStdString();
  texts << VisibleTexts(devices) << CellTexts(*devices.Table().model()) << devices.StatusText()
        << bench.ProgressText() << AccessibleTexts(devices);
  devices.Stop();
  return texts;
}

// The date the runner's file dialog shows for a file last changed on 3 January.
QString FileDialogDate(workbench::RunnerPage& runner) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.csv"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_TRUE(file.setFileTime(QDateTime(QDate(2024, 1, 3), QTime(10, 0)), QFileDevice::FileModificationTime));
  file.close();
  QString date;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* files = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(dir.path());
    if (!files->index(path, 0).isValid() || files->rowCount(files->index(dir.path())) == 0) loaded.wait(10'000);
    // The dialog's "date modified" column, as its view shows it.
    const QModelIndex cell = files->index(path, 3);
    date = dialog->proxyModel() ? dialog->proxyModel()->mapFromSource(cell).data().toString() : cell.data().toString();
    dialog->reject();
  });
  runner.findChild<QPushButton*>(QStringLiteral("frameListOpen"))->click();
  return date;
}

// The windows' language box and what the settings keep of it.
QComboBox& LanguageBox(const workbench::WorkbenchWindow& bench) {
  return *bench.findChild<QComboBox*>(QStringLiteral("language"));
}

class LanguageTest : public uitest::WindowTest {
 protected:
  void TearDown() override {
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
    QLocale::setDefault(QLocale::system());
    uitest::WindowTest::TearDown();
  }
  void ExpectNoEnglish(const QStringList& texts, const std::string& where) {
    for (const QString& text : texts) {
      EXPECT_TRUE(EnglishWords(text).isEmpty()) << where << ": " << text.toStdString();
    }
  }
};

TEST_F(LanguageTest, TheDefaultRunShowsTheProgramsRussianTextsByteForByte) {
  ASSERT_TRUE(app::InstallLanguage(*qApp, app::Language::Russian));
  Start();
  const std::pair<QString, QString> texts[] = {
      {form->windowTitle(), QStringLiteral("Программа мониторинга RS485")},
      {form->Button1->text(), QStringLiteral("Отправить")},
  };
  for (const auto& [shown, expected] : texts) EXPECT_EQ(shown.toUtf8(), expected.toUtf8());
  const std::pair<const char*, const char*> labels[] = {
      {"Label2", "Кому"}, {"Label1", "Кто"}, {"Label3", "Транзакция"}, {"Label4", "Команда"},
      {"Label5", "Расширение"}, {"Label6", "Данные HEX формат через пробел,последнее значение с пробелом на конце"},
      {"Label7", "Монитор"}};
  for (const auto& [name, text] : labels) {
    const auto* label = form->findChild<QLabel*>(QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_EQ(label->text().toUtf8(), QByteArray(text)) << name;
  }
  // Qt's own buttons and dialogs in Russian.
  QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  for (QAbstractButton* button : box.buttons()) ExpectNoEnglish({button->text()}, "message box");
  QFileDialog dialog(nullptr, QStringLiteral("Открыть"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  ExpectNoEnglish(VisibleTexts(dialog), "file dialog");
  // The workbench's file dialogs' dates too, whatever the system's locale.
  app::WorkbenchLink link(*form, {});
  const QString date = FileDialogDate(link.Window().Runner());
  EXPECT_TRUE(date.contains(QStringLiteral("янв")) || date.contains(QStringLiteral("03.01"))) << date.toStdString();
  ExpectNoEnglish({date}, "file dialog's date");
}

TEST_F(LanguageTest, TheLanguageBoxShowsTheLanguageInUseAndKeepsOnlyWhatTheUserChooses) {
  QTemporaryDir dir;
  const QString kept = dir.filePath(QStringLiteral("workbench.conf"));
  const struct {
    app::Language language;
    const char* shown;
  } cases[] = {{app::Language::Russian, "Русский"}, {app::Language::English, "English"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    QFile::remove(kept);
    ASSERT_TRUE(app::InstallLanguage(*qApp, c.language, QStringLiteral(RS485_QM_DIR)));
    Start();
    QSettings settings(kept, QSettings::IniFormat);
    workbench::WorkbenchSetup setup;
    setup.settings = &settings;
    {
      app::WorkbenchLink link(*form, setup);
      workbench::WorkbenchWindow& bench = link.Window();
      bench.ShowPage(workbench::Page::Exchanges);
      EXPECT_EQ(LanguageBox(bench).currentText(), QString::fromUtf8(c.shown));
      // Pages changed, windows moved: the language of a start with
      // --language is no choice of the user's for the next ones.
      bench.ShowPage(workbench::Page::Runner);
      bench.close();
    }
    EXPECT_FALSE(settings.contains(QLatin1String(workbench::LanguageKey)));
    {
      // The user's own choice is kept, for the next start.
      app::WorkbenchLink link(*form, setup);
      QComboBox& box = LanguageBox(link.Window());
      link.Window().ShowPage(workbench::Page::Exchanges);
      box.setFocus();
      QTest::keyClick(&box, c.language == app::Language::English ? Qt::Key_Up : Qt::Key_Down);
      EXPECT_EQ(settings.value(QLatin1String(workbench::LanguageKey)).toString(),
                c.language == app::Language::English ? QStringLiteral("ru") : QStringLiteral("en"));
    }
    TearDown();
    SetUp();
  }
}

TEST_F(LanguageTest, NoVisibleTextOfTheRussianWorkbenchIsEnglish) {
  ASSERT_TRUE(app::InstallLanguage(*qApp, app::Language::Russian));
  Start();
  workbench::WorkbenchSetup setup;
  QStringList messages;
  setup.message = [&messages](const QString& caption, const QString& text) { messages << caption << text; };
  app::WorkbenchLink link(*form, setup);
  // A Send of the main window, in the exchange table with its latency.
  form->ComboBox1->setEditText(QString::fromLatin1(AdapterA));
  form->WriteHeaderText(ui::HeaderField::Destination, "001");
  form->Button1->click();
  workbench::WorkbenchWindow& bench = link.Window();
  bench.ShowPage(workbench::Page::Runner);
  // A failed run: a refused cell, then a run on an adapter that is not there.
  bench.Runner().LoadFrameListText(QStringLiteral("to,command\n1,0G\n"), QStringLiteral("list.csv"));
  EXPECT_FALSE(bench.StartRun());
  ExpectNoEnglish({bench.Runner().ErrorText()}, "refused cell");
  for (int page = 0; page <= static_cast<int>(workbench::Page::Devices); ++page) {
    bench.ShowPage(static_cast<workbench::Page>(page));
    QTest::qWait(10);
    ExpectNoEnglish(VisibleTexts(bench), "page " + std::to_string(page));
  }
  QStringList accessible;
  Walk(QAccessible::queryAccessibleInterface(&bench), [&accessible](QAccessibleInterface* node) {
    accessible << node->text(QAccessible::Name) << node->text(QAccessible::Description);
  });
  ExpectNoEnglish(accessible, "accessibility tree");
  ExpectNoEnglish(messages, "messages");
}

TEST_F(LanguageTest, TheBusAndDevicesPagesAtWorkSpeakRussian) {
  ASSERT_TRUE(app::InstallLanguage(*qApp, app::Language::Russian));
  Start();
  app::WorkbenchLink link(*form, {});
  ExpectNoEnglish(WorkingPagesTexts(link.Window(), QString::fromLatin1(AdapterA)), "bus and devices pages at work");
}

TEST_F(LanguageTest, TheBusAndDevicesPagesAtWorkSpeakEnglishOnRequest) {
  ASSERT_TRUE(app::InstallLanguage(*qApp, app::Language::English, QStringLiteral(RS485_QM_DIR)));
  Start();
  app::WorkbenchLink link(*form, {});
  static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
  for (const QString& text : WorkingPagesTexts(link.Window(), QString::fromLatin1(AdapterA))) {
    // The language box names Russian in Russian.
    if (text == QStringLiteral("Русский")) continue;
    EXPECT_FALSE(text.contains(cyrillic)) << text.toStdString();
  }
}

TEST_F(LanguageTest, EveryControlOfTheWorkbenchIsNamedForScreenReaders) {
  Start();
  app::WorkbenchLink link(*form, {});
  workbench::WorkbenchWindow& bench = link.Window();
  const std::set<QAccessible::Role> controls = {
      QAccessible::PushButton, QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::ComboBox,
      QAccessible::SpinBox,    QAccessible::EditableText, QAccessible::Table,  QAccessible::List,
      QAccessible::Tree,       QAccessible::ProgressBar, QAccessible::PageTab, QAccessible::Slider,
      QAccessible::ButtonMenu, QAccessible::Chart,
  };
  for (int page = 0; page <= static_cast<int>(workbench::Page::Devices); ++page) {
    bench.ShowPage(static_cast<workbench::Page>(page));
    QTest::qWait(10);
    // Counted for each page, so that a page where the walk meets no control fails instead of
    // passing with nothing checked.
    int named = 0;
    Walk(QAccessible::queryAccessibleInterface(&bench), [&](QAccessibleInterface* node) {
      // Controls on pages not in front are passed over and get their turn when their own page is
      // shown.
      if (!controls.contains(node->role()) || node->state().invisible) return;
      const QObject* object = node->object();
      // A table's cells and headers are named by the table's model; an
      // editable box's line by the box.
      if (!object || qobject_cast<const QComboBox*>(object->parent())) return;
      EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
          << "page " << page << ": " << object->metaObject()->className() << " " << object->objectName().toStdString();
      ++named;
    });
    EXPECT_GT(named, 0) << "page " << page;
  }
}

// The .ts holds every text the sources mark, each with a finished English one.
TEST(Translations, EveryTranslatableTextHasAFinishedEnglishTranslation) {
  // Maps context and source text to the translation. An entry with a type attribute, such as
  // unfinished, gets an empty text that callers can test for. Two messages with the same context
  // and source share one entry, and the later one wins.
  const auto read = [](const QString& path) {
    std::map<std::pair<QString, QString>, QString> messages;
    QFile file(path);
    // ASSERT cannot be used in a lambda that returns a value. A file that does not open gives an
    // empty map, which the ASSERT_FALSE after each call catches.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString context, source;
    while (!xml.atEnd()) {
      // False here can mean just a closing tag, so the loop goes on until atEnd. Nothing is
      // skipped after a start tag, which lets the reader descend into nested elements.
      if (!xml.readNextStartElement()) continue;
      if (xml.name() == QLatin1String("name")) context = xml.readElementText();
      else if (xml.name() == QLatin1String("source")) source = xml.readElementText();
      else if (xml.name() == QLatin1String("translation")) {
        // Attributes have to be read first: readElementText moves the reader past the opening tag
        // that carries them.
        const QString type = xml.attributes().value(QLatin1String("type")).toString();
        const QString text = xml.readElementText();
        messages[{context, source}] = type.isEmpty() ? text : QString();
      }
    }
    return messages;
  };
  const auto kept = read(QStringLiteral(RS485_SOURCE_DIR "/translations/rs485-monitor_en.ts"));
  ASSERT_FALSE(kept.empty());
  for (const auto& [key, text] : kept) {
    EXPECT_FALSE(text.isEmpty()) << key.first.toStdString() << ": " << key.second.toStdString();
    // A translation with Cyrillic letters passes only if it also has an English word; one with
    // neither, such as a bare %1, is accepted.
    EXPECT_TRUE(EnglishWords(text).size() > 0 || !text.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))))
        << text.toStdString();
  }
  // What the sources mark today, read by Qt's own scanner.
  QTemporaryDir dir;
  const QString fresh = dir.filePath(QStringLiteral("fresh.ts"));
  QStringList arguments = {QStringLiteral("-I"), QStringLiteral(RS485_SOURCE_DIR), QStringLiteral("-silent"),
                           QStringLiteral("-locations"), QStringLiteral("none")};
  for (const char* folder : {"/ui", "/workbench"}) {
    // entryList does not enter subfolders, so a text marked deeper down, or in an app file other
    // than WindowMain.cpp, is not compared.
    for (const QString& f : QDir(QStringLiteral(RS485_SOURCE_DIR) + QLatin1String(folder)).entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")})) {
      arguments << QStringLiteral(RS485_SOURCE_DIR) + QLatin1String(folder) + u'/' + f;
    }
  }
  arguments << QStringLiteral(RS485_SOURCE_DIR "/app/WindowMain.cpp") << QStringLiteral("-ts") << fresh;
  // execute waits for the scanner and returns a negative value if it crashes or cannot start, so a
  // missing tool fails here.
  ASSERT_EQ(QProcess::execute(QStringLiteral(RS485_LUPDATE), arguments), 0);
  const auto marked = read(fresh);
  ASSERT_FALSE(marked.empty());
  // Only the keys matter, as fresh entries have no finished text yet. The check runs one way: kept
  // may hold entries that the sources no longer mark.
  for (const auto& [key, text] : marked) {
    EXPECT_TRUE(kept.contains(key)) << "not in the translation: " << key.first.toStdString() << ": "
                                    << key.second.toStdString();
  }
}

TEST_F(LanguageTest, EnglishOnRequestInBothWindows) {
  const auto request = app::ParseStartOptions({QStringLiteral("rs485-monitor"), QStringLiteral("--language"), QStringLiteral("en")});
  ASSERT_TRUE(std::holds_alternative<app::StartOptions>(request));
  EXPECT_EQ(std::get<app::StartOptions>(request).language, QStringLiteral("en"));
  const auto refused = app::ParseStartOptions({QStringLiteral("rs485-monitor"), QStringLiteral("--language=de")});
  ASSERT_TRUE(std::holds_alternative<app::StartExit>(refused));
  EXPECT_EQ(std::get<app::StartExit>(refused).exitCode, 1);

  ASSERT_TRUE(app::InstallLanguage(*qApp, app::Language::English, QStringLiteral(RS485_QM_DIR)));
  Start();
  EXPECT_EQ(form->Button1->text(), QStringLiteral("Send"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("RS485 monitoring program"));
  app::WorkbenchLink link(*form, {});
  workbench::WorkbenchWindow& bench = link.Window();
  EXPECT_EQ(bench.windowTitle(), QStringLiteral("RS485 workbench"));
  static const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
  for (const QString& text : VisibleTexts(bench)) {
    // The language box names Russian in Russian.
    if (text == QStringLiteral("Русский")) continue;
    EXPECT_FALSE(text.contains(cyrillic)) << text.toStdString();
  }
  EXPECT_EQ(LanguageBox(bench).currentText(), QStringLiteral("English"));
  // What screen readers read, a Send's row and every page included.
  form->ComboBox1->setEditText(QString::fromLatin1(AdapterA));
  form->WriteHeaderText(ui::HeaderField::Destination, "001");
  form->Button1->click();
  for (int page = 0; page <= static_cast<int>(workbench::Page::Devices); ++page) {
    bench.ShowPage(static_cast<workbench::Page>(page));
    QTest::qWait(10);
    Walk(QAccessible::queryAccessibleInterface(&bench), [&](QAccessibleInterface* node) {
      for (const QString& text : {node->text(QAccessible::Name), node->text(QAccessible::Description)}) {
        if (text == QStringLiteral("Русский")) continue;
        EXPECT_FALSE(text.contains(cyrillic)) << "page " << page << ": " << text.toStdString();
      }
    });
  }
  ASSERT_EQ(link.Exchanges().rowCount(), 1);
  const QString latency = link.Exchanges().index(0, workbench::ExchangeTableModel::LatencyColumn).data().toString();
  EXPECT_TRUE(latency.endsWith(QStringLiteral(" ms"))) << latency.toStdString();
  // Qt's file dialog dates in English too, whatever the system's locale.
  const QString date = FileDialogDate(bench.Runner());
  EXPECT_FALSE(date.contains(cyrillic)) << date.toStdString();
  EXPECT_TRUE(date.contains(QStringLiteral("Jan")) || date.contains(QStringLiteral("1/3/"))) << date.toStdString();
}

}  // namespace
