#include "workbench/RunnerPage.h"

#include <array>

#include <QCheckBox>
#include <QCoreApplication>
#include <filesystem>
#include <QFile>
#include <QFileDialog>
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

#include "exchange/FrameList.h"
#include "exchange/Limits.h"

namespace workbench {

namespace {

constexpr int StarterRows = 3;
constexpr int DataColumnWidth = 140;

using exchange::FrameListColumn;
using exchange::FrameListColumnCount;

// The table's cells by column, as typed; its columns stand in the list's order.
std::vector<exchange::FrameListCells> Rows(const QTableWidget& table) {
  std::vector<exchange::FrameListCells> rows;
  for (int r = 0; r < table.rowCount(); ++r) {
    exchange::FrameListCells cells;
    for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
      const QTableWidgetItem* item = table.item(r, static_cast<int>(c));
      // A cell is one field of one line.
      if (item) cells[c] = item->text().simplified().toStdString();
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

QString ColumnTitle(FrameListColumn column) {
  static const std::array<const char*, FrameListColumnCount> titles = {
      QT_TRANSLATE_NOOP("RunnerPage", "Кому"),
      QT_TRANSLATE_NOOP("RunnerPage", "Кто"),
      QT_TRANSLATE_NOOP("RunnerPage", "Транзакция"),
      QT_TRANSLATE_NOOP("RunnerPage", "Команда"),
      QT_TRANSLATE_NOOP("RunnerPage", "Расширение"),
      QT_TRANSLATE_NOOP("RunnerPage", "Данные"),
      QT_TRANSLATE_NOOP("RunnerPage", "Ждать ответ"),
      QT_TRANSLATE_NOOP("RunnerPage", "Команда ответа"),
      QT_TRANSLATE_NOOP("RunnerPage", "Расширение ответа"),
      QT_TRANSLATE_NOOP("RunnerPage", "Данные ответа"),
      QT_TRANSLATE_NOOP("RunnerPage", "Начало данных"),
      QT_TRANSLATE_NOOP("RunnerPage", "Транзакция ответа"),
      QT_TRANSLATE_NOOP("RunnerPage", "Длина ответа"),
      QT_TRANSLATE_NOOP("RunnerPage", "Комментарий"),
  };
  return QCoreApplication::translate("RunnerPage", titles[static_cast<std::size_t>(column)]);
}

}  // namespace

RunnerPage::RunnerPage(QWidget* parent) : QWidget(parent) {
  table = new QTableWidget(StarterRows, static_cast<int>(FrameListColumnCount), this);
  table->setObjectName(QStringLiteral("frameList"));
  table->setAccessibleName(tr("Список кадров"));
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    const auto column = static_cast<FrameListColumn>(c);
    auto* header = new QTableWidgetItem(ColumnTitle(column));
    // The file's own name of the column, for those who write lists by hand.
    header->setToolTip(QString::fromUtf8(exchange::FrameListColumnName(column)));
    table->setHorizontalHeaderItem(static_cast<int>(c), header);
  }
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  table->resizeColumnsToContents();
  table->setColumnWidth(static_cast<int>(FrameListColumn::Data), DataColumnWidth);

  open_ = new QPushButton(tr("Открыть…"), this);
  connect(open_, &QPushButton::clicked, this, &RunnerPage::OpenClicked);
  auto* save = new QPushButton(tr("Сохранить список…"), this);
  connect(save, &QPushButton::clicked, this, &RunnerPage::SaveClicked);
  auto* add = new QPushButton(tr("Добавить строку"), this);
  connect(add, &QPushButton::clicked, this, [this] { table->insertRow(table->rowCount()); });
  auto* remove = new QPushButton(tr("Удалить строку"), this);
  connect(remove, &QPushButton::clicked, this, [this] {
    if (table->currentRow() >= 0) table->removeRow(table->currentRow());
  });
  pathLabel_ = new QLabel(tr("Список не сохранён в файл."), this);
  pathLabel_->setObjectName(QStringLiteral("frameListPath"));

  auto makeSpin = [this](const char* name, const exchange::Bound& bound, const QString& suffix) {
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(static_cast<int>(bound.min), static_cast<int>(bound.max));
    spin->setValue(static_cast<int>(bound.fallback));
    spin->setSuffix(suffix);
    return spin;
  };
  repeat = makeSpin("repeat", exchange::limits::Repeat, QString());
  interval = makeSpin("interval", exchange::limits::IntervalMs, tr(" мс"));
  timeout = makeSpin("timeout", exchange::limits::TimeoutMs, tr(" мс"));
  stopOnFail = new QCheckBox(tr("Остановить на первой ошибке"), this);
  stopOnFail->setObjectName(QStringLiteral("stopOnFail"));
  transactionMustMatch = new QCheckBox(tr("Транзакция ответа должна совпадать"), this);
  transactionMustMatch->setObjectName(QStringLiteral("transactionMustMatch"));
  transactionMustMatch->setChecked(true);

  start_ = new QPushButton(tr("Пуск"), this);
  start_->setObjectName(QStringLiteral("runStart"));
  connect(start_, &QPushButton::clicked, this, &RunnerPage::RunRequested);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("frameListError"));
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #a00000"));
  error_->hide();

  auto* fileBar = new QHBoxLayout;
  fileBar->addWidget(open_);
  fileBar->addWidget(save);
  fileBar->addWidget(add);
  fileBar->addWidget(remove);
  fileBar->addWidget(pathLabel_, 1);

  auto* settings = new QFormLayout;
  settings->addRow(tr("Повторить, раз"), repeat);
  settings->addRow(tr("Пауза между обменами"), interval);
  settings->addRow(tr("Ожидание ответа"), timeout);
  settings->addRow(stopOnFail);
  settings->addRow(transactionMustMatch);

  auto* bottom = new QHBoxLayout;
  bottom->addLayout(settings);
  bottom->addStretch(1);
  bottom->addWidget(start_, 0, Qt::AlignBottom);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fileBar);
  layout->addWidget(table, 1);
  layout->addWidget(error_);
  layout->addLayout(bottom);
}

void RunnerPage::ShowError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
}

QString RunnerPage::ErrorText() const { return error_->text(); }

void RunnerPage::ShowCells(const std::vector<exchange::FrameListCells>& rows) {
  table->setRowCount(0);
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < table->rowCount(); ++r) {
    const exchange::FrameListCells& cells = rows[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      table->setItem(r, static_cast<int>(c), new QTableWidgetItem(QString::fromStdString(cells[c])));
    }
  }
}

bool RunnerPage::OpenFrameList(const QString& path) {
  try {
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    ShowCells(exchange::ParseFrameListWithCells(exchange::ReadFrameListText(file), file.string()).cells);
  } catch (const exchange::FrameListError& error) {
    ShowError(QString::fromStdString(error.what()));
    return false;
  }
  path_ = path;
  pathLabel_->setText(QFileInfo(path).fileName());
  pathLabel_->setToolTip(path);
  ShowError({});
  return true;
}

bool RunnerPage::LoadFrameListText(const QString& text, const QString& name) {
  try {
    ShowCells(exchange::ParseFrameListWithCells(text.toStdString(), name.toStdString()).cells);
  } catch (const exchange::FrameListError& error) {
    ShowError(QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

QString RunnerPage::FrameListText() const { return QString::fromStdString(exchange::WriteFrameList(Rows(*table)).text); }

QVariantList RunnerPage::Cells() const {
  QVariantList rows;
  for (const exchange::FrameListCells& row : Rows(*table)) {
    QStringList cells;
    for (const std::string& cell : row) cells << QString::fromStdString(cell);
    rows.append(cells);
  }
  return rows;
}

void RunnerPage::SetCells(const QVariantList& rows, const QString& path) {
  table->setRowCount(0);
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < table->rowCount(); ++r) {
    const QStringList cells = rows[r].toStringList();
    for (int c = 0; c < std::min<int>(static_cast<int>(cells.size()), table->columnCount()); ++c) {
      table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
  }
  path_ = path;
  if (!path.isEmpty()) {
    pathLabel_->setText(QFileInfo(path).fileName());
    pathLabel_->setToolTip(path);
  }
}

std::optional<std::vector<exchange::RunRequest>> RunnerPage::Requests() {
  const exchange::FrameListText file = exchange::WriteFrameList(Rows(*table));
  // The header row alone: nothing was typed.
  if (file.rowOfLine.size() <= 2) {
    ShowError(tr("В списке нет ни одного кадра."));
    return std::nullopt;
  }
  try {
    std::vector<exchange::RunRequest> requests = exchange::ParseFrameList(file.text, tr("таблица").toStdString());
    if (requests.empty()) {
      ShowError(tr("В списке нет ни одного кадра."));
      return std::nullopt;
    }
    ShowError({});
    return requests;
  } catch (const exchange::FrameListError& error) {
    if (const std::optional<exchange::CellPosition> at = exchange::CellAt(file, error.Line(), error.Column())) {
      const int column = static_cast<int>(at->column);
      table->setCurrentCell(at->row, column);
      ShowError(tr("Строка %1, столбец «%2»: %3")
                    .arg(at->row + 1)
                    .arg(table->horizontalHeaderItem(column)->text(), QString::fromStdString(error.Message())));
    } else {
      ShowError(QString::fromStdString(error.what()));
    }
    return std::nullopt;
  }
}

void RunnerPage::ApplySettings(exchange::RunPlan& plan) const {
  plan.repeat = static_cast<std::uint32_t>(repeat->value());
  plan.interval = std::chrono::milliseconds(interval->value());
  plan.stopOnFail = stopOnFail->isChecked();
  plan.settings.mode = exchange::WaitMode::UntilComplete;
  plan.settings.timeout = std::chrono::milliseconds(timeout->value());
  plan.settings.anyTransaction = !transactionMustMatch->isChecked();
}

void RunnerPage::SetRunning(bool running) {
  start_->setEnabled(!running);
  open_->setEnabled(!running);
}

void RunnerPage::OpenClicked() {
  const QString path = QFileDialog::getOpenFileName(this, tr("Открыть список кадров"), path_,
                                                    tr("Списки кадров (*.csv);;Все файлы (*)"));
  if (!path.isEmpty()) OpenFrameList(path);
}

void RunnerPage::SaveClicked() {
  QString path = QFileDialog::getSaveFileName(this, tr("Сохранить список кадров"), path_, tr("Списки кадров (*.csv)"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(FrameListText().toUtf8()) < 0 || !file.commit()) {
    ShowError(tr("Не удалось записать файл %1.").arg(path));
    return;
  }
  path_ = path;
  pathLabel_->setText(QFileInfo(path).fileName());
  pathLabel_->setToolTip(path);
  ShowError({});
}

}  // namespace workbench
