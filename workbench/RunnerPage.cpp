#include "workbench/RunnerPage.h"

#include <array>

#include <QCheckBox>
#include <QColor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QUrl>
#include <QCoreApplication>
#include <filesystem>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "exchange/lists/FrameList.h"
#include "exchange/records/Limits.h"
#include "workbench/FileDialogs.h"
#include "workbench/FlowLayout.h"
#include "workbench/FrameListLayout.h"
#include "workbench/FrameListMessages.h"

namespace workbench {

namespace {

constexpr int StarterRows = 3;
constexpr int DataColumnWidth = 140;
// The widest the list's file name shows beside its buttons, in characters.
constexpr int PathLabelCharacters = 32;

// Settings keys.
constexpr char FrameListPathKey[] = "run/frameListPath";
constexpr char FrameListKey[] = "run/frameListCells";
constexpr char FrameListOrderKey[] = "run/frameListOrder";
constexpr char RepeatKey[] = "run/repeat";
constexpr char IntervalKey[] = "run/intervalMs";
constexpr char TimeoutKey[] = "run/timeoutMs";
constexpr char StopOnFailKey[] = "run/stopOnFail";
constexpr char TransactionKey[] = "run/transactionMustMatch";

#ifndef RS485_EXAMPLES_DIR
#define RS485_EXAMPLES_DIR "/usr/share/doc/rs485-monitor/examples"
#endif
#ifndef RS485_EXAMPLES_BESIDE
#define RS485_EXAMPLES_BESIDE "../share/doc/rs485-monitor/examples"
#endif

using exchange::FrameListColumn;
using exchange::FrameListColumnCount;

// A table row that holds one of the file's comment lines: one cell across
// the table, kept and written back where it stood (above the header row, or
// among the rows).
constexpr int CommentRole = Qt::UserRole + 1;
// NoComment has to stay zero: an item without data under CommentRole gives an invalid QVariant,
// whose toInt is 0, so ordinary cells read as NoComment without being marked.
enum CommentPlace { NoComment, AmongRows, AboveHeader };
// How a comment row is kept in the settings: its text, then where it stands.
const QString AboveHeaderMark = QStringLiteral("above-header");

// Looks at column 0 alone, where SetCommentRow puts the mark. A cell that was never filled has no
// item, and such a row counts as a request row.
CommentPlace CommentOf(const QTableWidget& table, int row) {
  const QTableWidgetItem* item = table.item(row, 0);
  return item ? static_cast<CommentPlace>(item->data(CommentRole).toInt()) : NoComment;
}
bool IsCommentRow(const QTableWidget& table, int row) { return CommentOf(table, row) != NoComment; }

// The table's rows as a list to write: request rows by column, as typed (its
// columns stand in the table's order), the comment rows between them, and
// for each written row the table row it came from.
struct TableRows {
  std::vector<exchange::FrameListCells> rows;
  // Runs parallel to rows: rows[i] came from table row tableRow[i]. Requests needs it to find the
  // cell behind a parse error, as comment rows shift the numbers.
  std::vector<int> tableRow;
  exchange::FrameListLayout layout;
};

// Walks the table from top to bottom. For a comment, a request, a comment and a request, the
// result has two rows, tableRow is {1, 3}, and the comments carry the positions 0 and 1, the
// number of request rows before each.
TableRows Rows(const QTableWidget& table, const std::vector<FrameListColumn>& order) {
  TableRows out;
  out.layout.order = order;
  for (int r = 0; r < table.rowCount(); ++r) {
    if (IsCommentRow(table, r)) {
      out.layout.comments.push_back(
          {out.rows.size(), table.item(r, 0)->text().toStdString(), CommentOf(table, r) == AboveHeader});
      continue;
    }
    exchange::FrameListCells cells;
    for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
      const QTableWidgetItem* item = table.item(r, static_cast<int>(c));
      // A cell is one field of one line.
      if (item) cells[c] = item->text().simplified().toStdString();
    }
    // A row left blank is passed on too, with its cells empty, so the numbering in tableRow has no
    // gaps of its own.
    out.rows.push_back(std::move(cells));
    out.tableRow.push_back(r);
  }
  return out;
}

// The table owns the item once it is set and deletes the one it replaces in that cell. The mark
// goes on column 0, the cell that CommentOf reads and that the span stretches across the row.
void SetCommentRow(QTableWidget& table, int row, const QString& text, CommentPlace place) {
  auto* item = new QTableWidgetItem(text);
  item->setData(CommentRole, place);
  item->setForeground(QColor(0x60, 0x60, 0x60));
  item->setToolTip(QCoreApplication::translate("RunnerPage", "Комментарий списка: сохраняется на своём месте."));
  table.setItem(row, 0, item);
  table.setSpan(row, 0, 1, table.columnCount());
}

// The switch only marks the titles for translation; the lookup happens once at the end. The
// context must be the same in both places, or the translation is not found.
QString ColumnTitle(FrameListColumn column) {
  const char* title = nullptr;
  switch (column) {
    case FrameListColumn::To: title = QT_TRANSLATE_NOOP("RunnerPage", "Кому"); break;
    case FrameListColumn::From: title = QT_TRANSLATE_NOOP("RunnerPage", "Кто"); break;
    case FrameListColumn::Transaction: title = QT_TRANSLATE_NOOP("RunnerPage", "Транзакция"); break;
    case FrameListColumn::Command: title = QT_TRANSLATE_NOOP("RunnerPage", "Команда"); break;
    case FrameListColumn::Extension: title = QT_TRANSLATE_NOOP("RunnerPage", "Расширение"); break;
    case FrameListColumn::Data: title = QT_TRANSLATE_NOOP("RunnerPage", "Данные"); break;
    case FrameListColumn::Expect: title = QT_TRANSLATE_NOOP("RunnerPage", "Ждать ответ"); break;
    case FrameListColumn::ExpectCommand: title = QT_TRANSLATE_NOOP("RunnerPage", "Команда ответа"); break;
    case FrameListColumn::ExpectExtension: title = QT_TRANSLATE_NOOP("RunnerPage", "Расширение ответа"); break;
    case FrameListColumn::ExpectData: title = QT_TRANSLATE_NOOP("RunnerPage", "Данные ответа"); break;
    case FrameListColumn::ExpectDataPrefix: title = QT_TRANSLATE_NOOP("RunnerPage", "Начало данных"); break;
    case FrameListColumn::ExpectTransaction: title = QT_TRANSLATE_NOOP("RunnerPage", "Транзакция ответа"); break;
    case FrameListColumn::ExpectLength: title = QT_TRANSLATE_NOOP("RunnerPage", "Длина ответа"); break;
    case FrameListColumn::Comment: title = QT_TRANSLATE_NOOP("RunnerPage", "Комментарий"); break;
    // This column is recognised by its name in the file instead of by an enumerator. Another
    // column without a case keeps a null title and ends up with its file name.
    default:
      if (exchange::FrameListColumnName(column) == "corrupt") title = QT_TRANSLATE_NOOP("RunnerPage", "Искажение");
      break;
  }
  // A column the table has no title of its own for shows the file's name of it.
  return title ? QCoreApplication::translate("RunnerPage", title) : QString::fromUtf8(exchange::FrameListColumnName(column));
}

}  // namespace

RunnerPage::RunnerPage(QWidget* parent) : QWidget(parent), examplesFolder_(DefaultExamplesFolder()) {
  table_ = new QTableWidget(StarterRows, static_cast<int>(FrameListColumnCount), this);
  table_->setObjectName(QStringLiteral("frameList"));
  table_->setAccessibleName(tr("Список кадров"));
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    const auto column = static_cast<FrameListColumn>(c);
    auto* header = new QTableWidgetItem(ColumnTitle(column));
    // The file's own name of the column, for those who write lists by hand.
    header->setToolTip(QString::fromUtf8(exchange::FrameListColumnName(column)));
    table_->setHorizontalHeaderItem(static_cast<int>(c), header);
  }
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  table_->resizeColumnsToContents();
  table_->setColumnWidth(static_cast<int>(FrameListColumn::Data), DataColumnWidth);
  connect(table_, &QTableWidget::itemChanged, this, [this] {
    if (!filling_) emit Changed();
  });

  open_ = new QPushButton(tr("Открыть…"), this);
  open_->setObjectName(QStringLiteral("frameListOpen"));
  connect(open_, &QPushButton::clicked, this, &RunnerPage::OpenClicked);
  examples_ = new QPushButton(tr("Примеры"), this);
  examples_->setObjectName(QStringLiteral("frameListExamples"));
  examples_->setAccessibleName(tr("Примеры списков кадров"));
  examplesMenu_ = new QMenu(examples_);
  examplesMenu_->setObjectName(QStringLiteral("examplesMenu"));
  examples_->setMenu(examplesMenu_);
  connect(examplesMenu_, &QMenu::aboutToShow, this, &RunnerPage::FillExamples);
  auto* save = new QPushButton(tr("Сохранить список…"), this);
  save->setObjectName(QStringLiteral("frameListSave"));
  connect(save, &QPushButton::clicked, this, &RunnerPage::SaveClicked);
  auto* add = new QPushButton(tr("Добавить строку"), this);
  add->setObjectName(QStringLiteral("frameListAddRow"));
  connect(add, &QPushButton::clicked, this, [this] {
    table_->insertRow(table_->rowCount());
    emit Changed();
  });
  auto* remove = new QPushButton(tr("Удалить строку"), this);
  remove->setObjectName(QStringLiteral("frameListRemoveRow"));
  connect(remove, &QPushButton::clicked, this, [this] {
    if (table_->currentRow() < 0) return;
    table_->removeRow(table_->currentRow());
    emit Changed();
  });
  pathLabel_ = new QLabel(tr("Список не сохранён в файл."), this);
  pathLabel_->setObjectName(QStringLiteral("frameListPath"));

  auto makeSpin = [this](const char* name, const exchange::Bound& bound, const QString& suffix) {
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(static_cast<int>(bound.min), static_cast<int>(bound.max));
    spin->setValue(static_cast<int>(bound.fallback));
    spin->setSuffix(suffix);
    connect(spin, &QSpinBox::valueChanged, this, [this] {
      if (!filling_) emit Changed();
    });
    return spin;
  };
  repeat_ = makeSpin("repeat", exchange::limits::Repeat, QString());
  interval_ = makeSpin("interval", exchange::limits::IntervalMs, tr(" мс"));
  timeout_ = makeSpin("timeout", exchange::limits::TimeoutMs, tr(" мс"));
  timeout_->setToolTip(tr("При %1 мс ожидание следует линии: на медленной линии оно дольше, как время ответа.")
                           .arg(exchange::limits::TimeoutMs.fallback));
  stopOnFail_ = new QCheckBox(tr("Остановить на первой ошибке"), this);
  stopOnFail_->setObjectName(QStringLiteral("stopOnFail"));
  transactionMustMatch_ = new QCheckBox(tr("Транзакция ответа должна совпадать"), this);
  transactionMustMatch_->setObjectName(QStringLiteral("transactionMustMatch"));
  transactionMustMatch_->setChecked(true);
  for (QCheckBox* box : {stopOnFail_, transactionMustMatch_}) {
    connect(box, &QCheckBox::toggled, this, [this] {
      if (!filling_) emit Changed();
    });
  }

  start_ = new QPushButton(tr("Пуск"), this);
  start_->setObjectName(QStringLiteral("runStart"));
  connect(start_, &QPushButton::clicked, this, &RunnerPage::RunRequested);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("frameListError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #a00000"));
  error_->hide();

  // The list's buttons flow onto a second row on a narrow window, so the
  // page never gets wider than the window and Пуск stays in sight.
  auto* fileBar = new FlowLayout;
  fileBar->addWidget(open_);
  fileBar->addWidget(examples_);
  fileBar->addWidget(save);
  fileBar->addWidget(add);
  fileBar->addWidget(remove);
  // A long file name is cut, the whole path in its tooltip.
  pathLabel_->setMaximumWidth(pathLabel_->fontMetrics().averageCharWidth() * PathLabelCharacters);
  fileBar->addWidget(pathLabel_);

  auto* settings = new QFormLayout;
  const auto addRow = [this, settings](const QString& text, QWidget* field) {
    auto* label = new QLabel(text, this);
    label->setBuddy(field);
    field->setAccessibleName(QString(text).remove(QLatin1Char('&')));
    settings->addRow(label, field);
  };
  addRow(tr("Повторить, раз"), repeat_);
  addRow(tr("Пауза между обменами"), interval_);
  addRow(tr("Ожидание ответа"), timeout_);
  settings->addRow(stopOnFail_);
  settings->addRow(transactionMustMatch_);

  auto* bottom = new QHBoxLayout;
  bottom->addLayout(settings);
  bottom->addStretch(1);
  bottom->addWidget(start_, 0, Qt::AlignBottom);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileBar);
  layout->addWidget(table_, 1);
  layout->addWidget(error_);
  layout->addLayout(bottom);
}

QString RunnerPage::ExamplesFolderBeside(const QString& programFolder) {
  return QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(RS485_EXAMPLES_BESIDE));
}

QString RunnerPage::DefaultExamplesFolder() {
  if (QCoreApplication::instance() != nullptr) {
    const QString beside = ExamplesFolderBeside(QCoreApplication::applicationDirPath());
    if (QDir(beside).exists()) return beside;
  }
  return QStringLiteral(RS485_EXAMPLES_DIR);
}

void RunnerPage::SetExamplesFolder(const QString& folder) { examplesFolder_ = folder; }

// Clearing comes first, or each opening would add the lists again. A folder that does not exist
// gives an empty listing, which ends in the disabled placeholder and a disabled folder entry.
void RunnerPage::FillExamples() {
  examplesMenu_->clear();
  const QDir dir(examplesFolder_);
  const QFileInfoList lists = dir.entryInfoList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
  for (const QFileInfo& file : lists) {
    // Only frame lists: the device tables beside them are for the simulated devices.
    if (file.fileName().startsWith(QLatin1String("devices"))) continue;
    QAction* action = examplesMenu_->addAction(file.completeBaseName());
    action->setToolTip(file.filePath());
    // Captured by value: the loop's file is gone by the time the entry is chosen.
    const QString path = file.filePath();
    connect(action, &QAction::triggered, this, [this, path] {
      if (OpenFrameList(path)) emit Changed();
    });
  }
  // Has to be tested before the separator and the folder entry are added, while an empty menu
  // still means that no list was found.
  if (examplesMenu_->isEmpty()) {
    examplesMenu_->addAction(tr("Примеры не установлены"))->setEnabled(false);
  }
  examplesMenu_->addSeparator();
  QAction* folder = examplesMenu_->addAction(tr("Открыть папку примеров"));
  folder->setEnabled(dir.exists());
  connect(folder, &QAction::triggered, this,
          [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(examplesFolder_)); });
}

// An empty text hides the label, which is how a success clears an earlier error.
void RunnerPage::ShowError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

QString RunnerPage::ErrorText() const { return error_->text(); }

// Rebuilds the table from parsed rows with the comments back between them. nextComment only moves
// forward, so layout.comments has to hold those above the header first, then the others by rising
// beforeRow. With two rows, one comment above the header and one with beforeRow 1, the table
// becomes comment, row 0, comment, row 1.
void RunnerPage::ShowCells(const std::vector<exchange::FrameListCells>& rows, const exchange::FrameListLayout& layout) {
  filling_ = true;
  table_->clearSpans();
  table_->setRowCount(0);
  order_ = layout.order;
  std::size_t nextComment = 0;
  // Adds the comments due at this point: those of the asked place whose beforeRow has been
  // reached. It stops at the first that does not fit, and the next call goes on from there.
  const auto addComments = [&](std::size_t beforeRow, bool aboveHeader) {
    for (; nextComment < layout.comments.size() && layout.comments[nextComment].aboveHeader == aboveHeader &&
           layout.comments[nextComment].beforeRow <= beforeRow;
         ++nextComment) {
      const int r = table_->rowCount();
      table_->insertRow(r);
      SetCommentRow(*table_, r, QString::fromStdString(layout.comments[nextComment].text),
                    aboveHeader ? AboveHeader : AmongRows);
    }
  };
  // The row count is the limit so that position does not hold back a comment above the header.
  addComments(rows.size(), true);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    addComments(i, false);
    const int r = table_->rowCount();
    table_->insertRow(r);
    const exchange::FrameListCells& cells = rows[i];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      table_->setItem(r, static_cast<int>(c), new QTableWidgetItem(QString::fromStdString(cells[c])));
    }
  }
  // Comments after the last request row have the row count as their position, which the loop does
  // not reach.
  addComments(rows.size(), false);
  filling_ = false;
}

void RunnerPage::SetPath(const QString& path) {
  path_ = path;
  pathLabel_->setText(path.isEmpty() ? tr("Список не сохранён в файл.") : QFileInfo(path).fileName());
  pathLabel_->setToolTip(path);
}

// Emits no Changed itself; OpenClicked and the examples menu do so after a true result. The path
// is taken over once the table is filled, so a refused list leaves the old path in place.
bool RunnerPage::OpenFrameList(const QString& path) {
  try {
    // encodeName gives the name in the encoding Qt uses for file names, which need not be the
    // UTF-8 of a plain toStdString.
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    const std::string text = exchange::ReadFrameListText(file);
    // Both arguments are evaluated before ShowCells is entered, so a list the parser refuses
    // leaves the table as it was.
    ShowCells(exchange::ParseFrameListWithCells(text, file.string()).cells, ReadFrameListLayout(text));
  } catch (const exchange::FrameListError& error) {
    ShowError(FrameListMessage(error));
    return false;
  }
  SetPath(path);
  ShowError({});
  return true;
}

// Works like OpenFrameList but from memory: path_ stays as it is, and name goes to the parser in
// place of a file name.
bool RunnerPage::LoadFrameListText(const QString& text, const QString& name) {
  try {
    const std::string bytes = text.toStdString();
    ShowCells(exchange::ParseFrameListWithCells(bytes, name.toStdString()).cells, ReadFrameListLayout(bytes));
  } catch (const exchange::FrameListError& error) {
    ShowError(FrameListMessage(error));
    return false;
  }
  return true;
}

// Passing order_ keeps the column order of the opened list. The text is not parsed here, so unlike
// Requests this does not check the cells.
QString RunnerPage::FrameListText() const {
  const TableRows rows = Rows(*table_, order_);
  return QString::fromStdString(exchange::WriteFrameList(rows.rows, rows.layout).text);
}

// An entry is a string list: a text per column for a request row, or for a comment its text,
// followed by AboveHeaderMark if it stands there. Texts are kept raw, where Rows collapses white
// space.
QVariantList RunnerPage::Cells() const {
  QVariantList rows;
  for (int r = 0; r < table_->rowCount(); ++r) {
    QStringList cells;
    if (IsCommentRow(*table_, r)) {
      // A comment line: its text and where it stands.
      cells << table_->item(r, 0)->text();
      if (CommentOf(*table_, r) == AboveHeader) cells << AboveHeaderMark;
    } else {
      for (int c = 0; c < table_->columnCount(); ++c) {
        const QTableWidgetItem* item = table_->item(r, c);
        cells << (item ? item->text() : QString());
      }
    }
    rows.append(cells);
  }
  return rows;
}

void RunnerPage::SetCells(const QVariantList& rows, const QString& path) {
  filling_ = true;
  table_->clearSpans();
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < table_->rowCount(); ++r) {
    const QStringList cells = rows[r].toStringList();
    // A request row from Cells has more than two texts, so a # typed in its first cell does not
    // make it a comment. A lone "# a" becomes a comment among the rows; "# a" with "above-header"
    // becomes one above the header.
    if (cells.size() <= 2 && !cells.isEmpty() && cells.front().startsWith(QLatin1Char('#'))) {
      SetCommentRow(*table_, r, cells.front(), cells.size() == 2 && cells[1] == AboveHeaderMark ? AboveHeader : AmongRows);
      continue;
    }
    // Texts beyond the last column are dropped, and columns without a text get no item, which
    // reads back as an empty cell.
    for (int c = 0; c < std::min<int>(static_cast<int>(cells.size()), table_->columnCount()); ++c) {
      table_->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
  }
  filling_ = false;
  // An empty path leaves the present one standing.
  if (!path.isEmpty()) SetPath(path);
}

void RunnerPage::Save(QSettings& s) const {
  s.setValue(QLatin1String(FrameListPathKey), path_);
  s.setValue(QLatin1String(FrameListKey), Cells());
  QStringList order;
  // Columns are stored by name, which stays valid if the enum is renumbered.
  for (const FrameListColumn c : order_) order << QString::fromUtf8(exchange::FrameListColumnName(c));
  s.setValue(QLatin1String(FrameListOrderKey), order);
  s.setValue(QLatin1String(RepeatKey), repeat_->value());
  s.setValue(QLatin1String(IntervalKey), interval_->value());
  s.setValue(QLatin1String(TimeoutKey), timeout_->value());
  s.setValue(QLatin1String(StopOnFailKey), stopOnFail_->isChecked());
  s.setValue(QLatin1String(TransactionKey), transactionMustMatch_->isChecked());
}

// Emits no Changed. Without stored cells the table is left alone, so a first start keeps the
// starter rows.
void RunnerPage::Restore(const QSettings& s) {
  const QString path = s.value(QLatin1String(FrameListPathKey)).toString();
  if (s.contains(QLatin1String(FrameListKey))) SetCells(s.value(QLatin1String(FrameListKey)).toList(), path);
  order_.clear();
  for (const QString& name : s.value(QLatin1String(FrameListOrderKey)).toStringList()) {
    // A name that matches no column is left out of the order.
    if (const auto column = exchange::FindFrameListColumn(name.toStdString())) order_.push_back(*column);
  }
  // Set again, because SetCells clears it on its way out.
  filling_ = true;
  // The current value stands in for a missing key. A stored number outside the range is clamped by
  // the spin box.
  repeat_->setValue(s.value(QLatin1String(RepeatKey), repeat_->value()).toInt());
  interval_->setValue(s.value(QLatin1String(IntervalKey), interval_->value()).toInt());
  timeout_->setValue(s.value(QLatin1String(TimeoutKey), timeout_->value()).toInt());
  stopOnFail_->setChecked(s.value(QLatin1String(StopOnFailKey), false).toBool());
  transactionMustMatch_->setChecked(s.value(QLatin1String(TransactionKey), true).toBool());
  filling_ = false;
}

// filling_ is not set here, so a value that differs from the present one emits Changed; one out of
// range is clamped.
void RunnerPage::SetRepeat(int times) { repeat_->setValue(times); }
void RunnerPage::SetInterval(int milliseconds) { interval_->setValue(milliseconds); }

// Goes from table to text and back through the parser. The writer gets the request rows without
// the layout, so comment rows and the opened column order play no part here.
std::optional<std::vector<exchange::RunRequest>> RunnerPage::Requests() {
  const TableRows rows = Rows(*table_, {});
  const exchange::FrameListText file = exchange::WriteFrameList(rows.rows);
  // The header row alone: nothing was typed.
  if (file.rowOfLine.size() <= 2) {
    ShowError(tr("В списке нет ни одного кадра: заполните хотя бы столбец «Кому»."));
    return std::nullopt;
  }
  try {
    std::vector<exchange::RunRequest> requests = exchange::ParseFrameList(file.text, "table");
    ShowError({});
    return requests;
  } catch (const exchange::FrameListError& error) {
    // The parser reports a place in the text, and CellAt turns it into a written row and a column.
    // tableRow then gives the row on screen: with a comment in table row 0 and requests in rows 1
    // and 2, an error in written row 1 selects table row 2 and is shown as row 3.
    if (const std::optional<exchange::CellPosition> at = exchange::CellAt(file, error.Line(), error.Column())) {
      const int column = static_cast<int>(at->column);
      const int row = rows.tableRow[static_cast<std::size_t>(at->row)];
      table_->setCurrentCell(row, column);
      // Title and message go in through one two-argument arg call, so a % sequence in the title is
      // not taken for a placeholder of the message.
      ShowError(tr("Строка %1, столбец «%2»: %3")
                    .arg(row + 1)
                    .arg(table_->horizontalHeaderItem(column)->text(), CellMessage(error.Message())));
    } else {
      // The error belongs to no cell, so the message is shown with no cell selected.
      ShowError(FrameListMessage(error));
    }
    return std::nullopt;
  }
}

// Fills in the settings alone; the plan's requests are left to the caller.
void RunnerPage::ApplySettings(exchange::RunPlan& plan) const {
  plan.repeat = static_cast<std::uint32_t>(repeat_->value());
  plan.interval = std::chrono::milliseconds(interval_->value());
  plan.stopOnFail = stopOnFail_->isChecked();
  plan.settings.mode = exchange::WaitMode::UntilComplete;
  plan.settings.timeout = std::chrono::milliseconds(timeout_->value());
  // The check box asks for a match, the plan's flag waives it, hence the negation.
  plan.settings.anyTransaction = !transactionMustMatch_->isChecked();
}

// Opening another list or starting again is blocked during a run. The table and the save and row
// buttons stay usable, as Requests returned its own copy of the rows.
void RunnerPage::SetRunning(bool running) {
  start_->setEnabled(!running);
  open_->setEnabled(!running);
  examples_->setEnabled(!running);
}

void RunnerPage::OpenClicked() {
  const QString path = OpenFileName(this, tr("Открыть список кадров"), path_,
                                        tr("Списки кадров (*.csv);;Все файлы (*)"));
  if (!path.isEmpty() && OpenFrameList(path)) emit Changed();
}

void RunnerPage::SaveClicked() {
  QString path = SaveFileName(this, tr("Сохранить список кадров"), path_, tr("Списки кадров (*.csv)"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(FrameListText().toUtf8()) < 0 || !file.commit()) {
    ShowError(tr("Не удалось записать файл %1.").arg(path));
    return;
  }
  SetPath(path);
  ShowError({});
  emit Changed();
}

}  // namespace workbench
