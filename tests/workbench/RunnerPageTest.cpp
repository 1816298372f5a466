// The runner page as its users meet it: a list opened and saved means what
// was typed (comments, column order, hex, `same`, empty cells), the parser's
// complaints read in the window's language with their values, and the
// shipped examples open from the Примеры menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include "exchange/lists/FrameList.h"
#include "tests/support/TestApplication.h"
#include "workbench/FrameListMessages.h"
#include "workbench/RunnerPage.h"

namespace {

QApplication& Application() { return testsupport::TheApplication<QApplication>("runner_page_tests"); }

QTableWidget& Table(workbench::RunnerPage& page) { return *page.findChild<QTableWidget*>(QStringLiteral("frameList")); }

// Latin letters of an English word: what must not show in a Russian sentence.
// The list's own words (to, same, reply, none, 0x, hex digits) may.
bool HasEnglishWords(QString text) {
  // What the user typed, quoted back, is theirs.
  text.remove(QRegularExpression(QStringLiteral("«[^»]*»|0x[0-9A-Fa-f]+")));
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
  static const QStringList allowed = {QStringLiteral("same"),  QStringLiteral("reply"), QStringLiteral("none"),
                                      QStringLiteral("UTF"),   QStringLiteral("CSV"),   QStringLiteral("JSON"),
                                      QStringLiteral("Lines"), QStringLiteral("command"), QStringLiteral("data"),
                                      QStringLiteral("csv")};
  for (auto it = word.globalMatch(text); it.hasNext();) {
    if (!allowed.contains(it.next().captured())) return true;
  }
  return false;
}

TEST(RunnerPage, ASavedListIsTheListThatWasOpened) {
  Application();
  const QString lists[] = {
      // Comments with commas and quotes, above the header and between rows; a
      // column order of the user's; hex, `same`, an empty transaction.
      QStringLiteral("# Опрос, \"три\" устройства\n"
                     "to,command,data,expect_transaction,transaction,comment\n"
                     "0x10,3,01 A2,same,,\"with, a comma and \"\"quotes\"\"\"\n"
                     "# the second one, answers late\n"
                     "2,0x1F,,,7,\n"
                     "5,3,,,,\n"
                     "# at the end\n"),
      // A row that expects nothing, and hex as typed.
      QStringLiteral("to,expect,command\n1,none,0x03\n3,,4\n"),
  };
  for (const QString& text : lists) {
    SCOPED_TRACE(text.toStdString());
    workbench::RunnerPage page;
    ASSERT_TRUE(page.LoadFrameListText(text, QStringLiteral("a.csv"))) << page.ErrorText().toStdString();
    const QString saved = page.FrameListText();
    EXPECT_EQ(saved.toStdString(), text.toStdString());
    const exchange::FrameList before = exchange::ParseFrameListWithCells(text.toStdString(), "a.csv");
    const exchange::FrameList after = exchange::ParseFrameListWithCells(saved.toStdString(), "b.csv");
    ASSERT_EQ(after.requests.size(), before.requests.size());
    for (std::size_t i = 0; i < before.requests.size(); ++i) {
      EXPECT_EQ(after.cells[i], before.cells[i]);
      EXPECT_EQ(after.requests[i].expect, before.requests[i].expect);
      EXPECT_EQ(after.requests[i].header, before.requests[i].header);
    }
    // An edit after saving shows in the next save: nothing was copied.
    workbench::RunnerPage again;
    ASSERT_TRUE(again.LoadFrameListText(saved, QStringLiteral("b.csv")));
    EXPECT_EQ(again.FrameListText().toStdString(), text.toStdString());
  }
}

TEST(RunnerPage, CommentsAndEditsSurviveTheSettings) {
  Application();
  workbench::RunnerPage page;
  const QString text = QStringLiteral("# header note\nto,command\n1,3\n# between\n2,4\n");
  ASSERT_TRUE(page.LoadFrameListText(text, QStringLiteral("a.csv")));
  Table(page).item(3, static_cast<int>(exchange::FrameListColumn::Command))->setText(QStringLiteral("0x05"));
  workbench::RunnerPage restored;
  restored.SetCells(page.Cells(), QString());
  EXPECT_EQ(restored.FrameListText().toStdString(), "# header note\nto,command\n1,3\n# between\n2,0x05\n");
  const auto requests = restored.Requests();
  ASSERT_TRUE(requests);
  ASSERT_EQ(requests->size(), 2u);
  EXPECT_EQ((*requests)[1].header.command, 5);
}

struct MessageCase {
  const char* list;
  const char* expected;  // the Russian text's start
};

TEST(RunnerPage, RefusedCellsAreExplainedInRussianWithTheirValues) {
  Application();
  const MessageCase cases[] = {
      {"to,command\n1,0G\n", "Строка 1, столбец «Команда»: ожидается команда (0..255), а не «0G»"},
      {"to\n300\n", "Строка 1, столбец «Кому»: ожидается адрес получателя (0..255, десятичный или с 0x), а не «300»"},
      {"to,data\n1,0Z\n", "Строка 1, столбец «Данные»: ожидаются данные: шестнадцатеричные байты через пробел"},
      {"to,expect\n1,maybe\n", "Строка 1, столбец «Ждать ответ»: ожидается «reply» или «none», а не «maybe»"},
      {"to,expect,expect_command\n1,none,3\n", "Строка 1, столбец «Ждать ответ»: ожидается «reply»: строка без ответа"},
      {"to,expect_length\n1,5\n", "Строка 1, столбец «Длина ответа»: ожидается длина ответа (10..255 байт), а не «5»"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.list);
    workbench::RunnerPage page;
    // Cells as typed: loaded without the parser, as a user fills the table.
    QVariantList rows;
    const QStringList lines = QString::fromUtf8(c.list).split(u'\n', Qt::SkipEmptyParts);
    const QStringList header = lines[0].split(u',');
    for (int l = 1; l < lines.size(); ++l) {
      QStringList cells(14);
      const QStringList typed = lines[l].split(u',');
      for (int i = 0; i < typed.size(); ++i) {
        const auto column = exchange::FindFrameListColumn(header[i].toStdString());
        cells[static_cast<int>(*column)] = typed[i];
      }
      rows << cells;
    }
    page.SetCells(rows, QString());
    EXPECT_FALSE(page.Requests());
    EXPECT_TRUE(page.ErrorText().startsWith(QString::fromUtf8(c.expected))) << page.ErrorText().toStdString();
    EXPECT_FALSE(HasEnglishWords(page.ErrorText())) << page.ErrorText().toStdString();
  }
  // The empty starter rows: a Russian hint, not the parser's position.
  workbench::RunnerPage empty;
  EXPECT_FALSE(empty.Requests());
  EXPECT_EQ(empty.ErrorText(), QStringLiteral("В списке нет ни одного кадра: заполните хотя бы столбец «Кому»."));
}

TEST(RunnerPage, EveryParserMessageHasRussianWords) {
  Application();
  // Whole files the parser refuses, each a different complaint.
  const char* files[] = {
      "",
      "command,data\n3,01\n",
      "to,to\n1,2\n",
      "to\n",
      "to,command\n1,2,3\n",
      "to\n\"1\n",
      "to,data\n1,\"01\"x\n",
      "to\n1\xff\n",
      "to,data\n1,01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 "
      "21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 "
      "46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60 61 62 63 64 65 66 67 68 69 6A "
      "6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F "
      "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 "
      "B5 B6 B7 B8 B9 BA BB BC BD BE BF C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 "
      "DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE "
      "FF 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    try {
      exchange::ParseFrameList(file, "list.csv");
      ADD_FAILURE() << "accepted";
    } catch (const exchange::FrameListError& error) {
      const QString shown = workbench::FrameListMessage(error);
      EXPECT_TRUE(shown.startsWith(QStringLiteral("Файл list.csv"))) << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("значение не подходит"))) << error.Message();
      EXPECT_FALSE(HasEnglishWords(shown.mid(QStringLiteral("Файл list.csv").size()))) << shown.toStdString();
    }
  }
}

TEST(RunnerPage, TheExamplesOpenFromTheMenu) {
  Application();
  workbench::RunnerPage page;
  page.SetExamplesFolder(QStringLiteral(RS485_SOURCE_DIR "/data/examples"));
  auto* button = page.findChild<QPushButton*>(QStringLiteral("frameListExamples"));
  ASSERT_NE(button, nullptr);
  QMenu* menu = button->menu();
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();
  int opened = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || action->toolTip().isEmpty() || !action->toolTip().endsWith(QLatin1String(".csv"))) continue;
    SCOPED_TRACE(action->text().toStdString());
    action->trigger();
    EXPECT_TRUE(page.ErrorText().isEmpty()) << page.ErrorText().toStdString();
    EXPECT_TRUE(page.Requests()) << page.ErrorText().toStdString();
    ++opened;
  }
  EXPECT_GE(opened, 3);
  // The program run from its build tree finds the same examples beside its
  // own folder, as the installed one does.
  const QDir beside(workbench::RunnerPage::ExamplesFolderBeside(QStringLiteral(RS485_PROGRAM_DIR)));
  EXPECT_EQ(beside.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name),
            QDir(QStringLiteral(RS485_SOURCE_DIR "/data/examples")).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name))
      << beside.path().toStdString();
  // Every shipped frame list parses as the command line reads it.
  for (const QFileInfo& file : QDir(QStringLiteral(RS485_SOURCE_DIR "/data/examples")).entryInfoList({QStringLiteral("*.csv")})) {
    if (file.fileName().startsWith(QLatin1String("devices"))) continue;
    EXPECT_NO_THROW(exchange::ReadFrameList(file.filePath().toStdString())) << file.fileName().toStdString();
  }
}

}  // namespace
