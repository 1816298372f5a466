/*
 * Turns the parser's English error messages into Russian sentences for the user. FrameListMessage
 * puts the file and place around CellMessage, which tries the patterns with values first, then a
 * few fixed messages, then the general "expected" forms, and ends with a phrase that fits any
 * value. Expected supplies the Russian name of what a cell should hold. The link to the parser is
 * its exact wording, so a message reworded there can fall through to that last phrase.
 */
#include "workbench/FrameListMessages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <array>
#include <utility>

namespace workbench {

namespace {

// The context has to be the one given to QT_TRANSLATE_NOOP, or the texts collected for translation
// are not found; without a translation the Russian source text itself is returned.
QString Tr(const char* text) { return QCoreApplication::translate("FrameListMessages", text); }

// What a cell should have held, as the parser names it.
QString Expected(const QString& what) {
  // Names are compared whole and by case. The size has to keep step with the entries: one left
  // over would hold null pointers.
  static const std::array<std::pair<const char*, const char*>, 20> names = {{
      {"a destination address (0..255, decimal or 0x hex)",
       QT_TRANSLATE_NOOP("FrameListMessages", "адрес получателя (0..255, десятичный или с 0x)")},
      {"a source address (0..255)", QT_TRANSLATE_NOOP("FrameListMessages", "адрес отправителя (0..255)")},
      {"a transaction number (0..255), or nothing for the next one",
       QT_TRANSLATE_NOOP("FrameListMessages", "номер транзакции (0..255) или пустая ячейка для следующего")},
      {"a command (0..255)", QT_TRANSLATE_NOOP("FrameListMessages", "команда (0..255)")},
      {"an extension (0..65535)", QT_TRANSLATE_NOOP("FrameListMessages", "расширение (0..65535)")},
      {"data", QT_TRANSLATE_NOOP("FrameListMessages", "данные")},
      {"'reply' or 'none'", QT_TRANSLATE_NOOP("FrameListMessages", "«reply» или «none»")},
      {"'same' or a command (0..255)", QT_TRANSLATE_NOOP("FrameListMessages", "«same» или команда (0..255)")},
      {"'same' or an extension (0..65535)", QT_TRANSLATE_NOOP("FrameListMessages", "«same» или расширение (0..65535)")},
      {"'same' or data", QT_TRANSLATE_NOOP("FrameListMessages", "«same» или данные")},
      {"'same' or a transaction number (0..255)",
       QT_TRANSLATE_NOOP("FrameListMessages", "«same» или номер транзакции (0..255)")},
      {"a reply length (10..255 bytes)", QT_TRANSLATE_NOOP("FrameListMessages", "длина ответа (10..255 байт)")},
      {"the reply's command", QT_TRANSLATE_NOOP("FrameListMessages", "команда ответа")},
      {"the reply's extension", QT_TRANSLATE_NOOP("FrameListMessages", "расширение ответа")},
      {"the reply's data", QT_TRANSLATE_NOOP("FrameListMessages", "данные ответа")},
      {"a header row with a 'to' column", QT_TRANSLATE_NOOP("FrameListMessages", "строка заголовка со столбцом «to»")},
      {"a header row naming the columns, such as to,command,data",
       QT_TRANSLATE_NOOP("FrameListMessages", "строка заголовка с именами столбцов, например to,command,data")},
      {"a quote to close this field before the end of the file",
       QT_TRANSLATE_NOOP("FrameListMessages", "закрывающая кавычка до конца файла")},
      {"a record of a JSON Lines log, one object a line",
       QT_TRANSLATE_NOOP("FrameListMessages", "запись журнала JSON Lines, один объект в строке")},
      {"at least one record in the log", QT_TRANSLATE_NOOP("FrameListMessages", "хотя бы одна запись журнала")},
  }};
  for (const auto& [english, russian] : names) {
    if (what == QLatin1String(english)) return Tr(russian);
  }
  // An empty string tells the caller that the name is not known; CellMessage then passes the value
  // on as it is or tries its next form.
  return {};
}

// The captures fill %1, %2 in order, so a new capture shifts the numbers in text; (?:…) groups
// alternatives without taking a number. A pattern ending in .*$ lets the wording after its known
// part vary. The array's size has to match its entries: a null one would make an empty expression,
// which matches any message.
struct Pattern {
  const char* english;  // a regular expression over the whole message
  const char* text;     // with %1, %2… for its captures, in order
};

// The messages whose values are passed on; the rest are named whole above.
const std::array<Pattern, 12> Patterns = {{
    {R"(^expected (.+) as hex bytes separated by spaces, such as "01 A2", not '(.*)'$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидаются %1: шестнадцатеричные байты через пробел, например «01 A2», а не «%2»")},
    {R"(^expected at most (\d+) data bytes, not (\d+)$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидается не больше %1 байт данных, а не %2")},
    {R"(^expected 'reply': a row that expects no reply cannot expect its fields, not '(.*)'$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидается «reply»: строка без ответа не может ждать его полей, а не «%1»")},
    {R"(^expected each column once, not '(.*)' again$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "каждый столбец называется один раз, а «%1» повторяется")},
    {R"(^expected UTF-8 text, not the byte (0x[0-9A-F]{2}) \(byte (\d+) of the file\).*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидается текст в UTF-8, а не байт %1 (байт %2 файла): сохраните список в UTF-8")},
    {R"(^expected at most (\d+) cells, as the header row has, not a cell more: '(.*)'$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидается не больше %1 ячеек, как в строке заголовка, а здесь лишняя: «%2»")},
    {R"(^expected at most (\d+) requests in a list.*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "в списке может быть не больше %1 запросов: повторите список покороче")},
    {R"(^expected a cell of at most (\d+) bytes.*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ячейка длиннее %1 байт: таких запросов не бывает")},
    {R"(^expected a (?:semicolon|comma) or the line's end after a quoted field.*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "после ячейки в кавычках ожидается разделитель или конец строки, а кавычки внутри ячейки пишутся дважды")},
    {R"(^expected no quote inside a cell that does not start with one.*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "кавычка внутри ячейки, которая начинается не с кавычки: заключите в кавычки всю ячейку, а кавычки внутри неё напишите дважды")},
    {R"(^expected text, not a NUL byte.*$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "ожидается текст, а не нулевой байт: это файл CSV?")},
    {R"(^expected the record's (.+) as (?:a number|hex bytes)$)",
     QT_TRANSLATE_NOOP("FrameListMessages", "в записи журнала неверное поле %1")},
}};

}  // namespace

QString CellMessage(const std::string& message) {
  const QString text = QString::fromStdString(message);
  for (const Pattern& p : Patterns) {
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(p.english)).match(text);
    if (!m.hasMatch()) continue;
    QString out = Tr(p.text);
    // A pattern without captures has a last index of 0, so the loop is skipped and the text goes
    // out whole.
    for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
      const QString value = m.captured(i);
      // In: expected data as hex bytes separated by spaces, such as "01 A2", not 'zz', the first
      // capture, data, is in the table and becomes данные, while zz is not and goes in as it
      // stands.
      const QString named = Expected(value);
      out = out.arg(named.isEmpty() ? value : named);
    }
    return out;
  }
  if (text == QLatin1String("expected at least one request after the header row")) {
    return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "после строки заголовка нет ни одного запроса"));
  }
  if (text == QLatin1String("is a directory, not a frame list")) {
    return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "это папка, а не список кадров"));
  }
  // The start alone is compared; whatever reason follows is left out of the text shown.
  if (text.startsWith(QLatin1String("cannot be read")) || text.startsWith(QLatin1String("cannot be opened"))) {
    return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "файл не удалось прочитать"));
  }
  // (.+) is greedy, so the split falls at the last ", not '" and a name with commas of its own
  // stays whole. The message: expected a command (0..255), not '300' gives: ожидается команда
  // (0..255), а не «300».
  static const QRegularExpression expectedNot(QStringLiteral("^expected (.+), not '(.*)'$"));
  if (const QRegularExpressionMatch m = expectedNot.match(text); m.hasMatch()) {
    const QString what = Expected(m.captured(1));
    if (!what.isEmpty()) return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "ожидается %1, а не «%2»")).arg(what, m.captured(2));
  }
  // Takes messages that quote no found value, such as the one for a quote left open. A message
  // with a value whose name was unknown also matches here, but its capture then holds the value
  // too and is not in the table.
  static const QRegularExpression expected(QStringLiteral("^expected (.+)$"));
  if (const QRegularExpressionMatch m = expected.match(text); m.hasMatch()) {
    const QString what = Expected(m.captured(1));
    if (!what.isEmpty()) return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "ожидается %1")).arg(what);
  }
  // A message this window has no words for: say what is known, in its words.
  return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "значение не подходит"));
}

QString FrameListMessage(const exchange::FrameListError& error) {
  const QString file = QFileInfo(QString::fromStdString(error.File())).fileName();
  const QString message = CellMessage(error.Message());
  if (error.Line() == 0) return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "Файл %1: %2.")).arg(file, message);
  return Tr(QT_TRANSLATE_NOOP("FrameListMessages", "Файл %1, строка %2, столбец %3: %4."))
      .arg(file)
      .arg(error.Line())
      .arg(error.Column())
      .arg(message);
}

}  // namespace workbench
