#include "workbench/RunnerPage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHash>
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
#include "workbench/FrameListTable.h"

namespace workbench {

namespace {

constexpr int MaxRepeat = 1'000'000'000;
constexpr int MaxIntervalMs = 3'600'000;
constexpr int MaxTimeoutMs = 10'000;
constexpr int DefaultTimeoutMs = 20;
constexpr int StarterRows = 3;
constexpr int DataColumnWidth = 140;

std::vector<QStringList> Rows(const QTableWidget& table) {
  std::vector<QStringList> rows;
  for (int r = 0; r < table.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < table.columnCount(); ++c) {
      const QTableWidgetItem* item = table.item(r, c);
      // A cell is one field of one line.
      cells << (item ? item->text().simplified() : QString());
    }
    rows.push_back(cells);
  }
  return rows;
}

QString ColumnTitle(const QString& name) {
  static const QHash<QString, const char*> titles = {
      {QStringLiteral("to"), QT_TRANSLATE_NOOP("RunnerPage", "Кому")},
      {QStringLiteral("from"), QT_TRANSLATE_NOOP("RunnerPage", "Кто")},
      {QStringLiteral("transaction"), QT_TRANSLATE_NOOP("RunnerPage", "Транзакция")},
      {QStringLiteral("command"), QT_TRANSLATE_NOOP("RunnerPage", "Команда")},
      {QStringLiteral("extension"), QT_TRANSLATE_NOOP("RunnerPage", "Расширение")},
      {QStringLiteral("data"), QT_TRANSLATE_NOOP("RunnerPage", "Данные")},
      {QStringLiteral("expect"), QT_TRANSLATE_NOOP("RunnerPage", "Ждать ответ")},
      {QStringLiteral("expect_command"), QT_TRANSLATE_NOOP("RunnerPage", "Команда ответа")},
      {QStringLiteral("expect_extension"), QT_TRANSLATE_NOOP("RunnerPage", "Расширение ответа")},
      {QStringLiteral("expect_data"), QT_TRANSLATE_NOOP("RunnerPage", "Данные ответа")},
      {QStringLiteral("expect_data_prefix"), QT_TRANSLATE_NOOP("RunnerPage", "Начало данных")},
      {QStringLiteral("expect_transaction"), QT_TRANSLATE_NOOP("RunnerPage", "Транзакция ответа")},
      {QStringLiteral("expect_length"), QT_TRANSLATE_NOOP("RunnerPage", "Длина ответа")},
      {QStringLiteral("comment"), QT_TRANSLATE_NOOP("RunnerPage", "Комментарий")},
  };
  return QCoreApplication::translate("RunnerPage", titles.value(name, ""));
}

}  // namespace

RunnerPage::RunnerPage(QWidget* parent) : QWidget(parent) {
  const QStringList& columns = FrameListColumns();
  table = new QTableWidget(StarterRows, static_cast<int>(columns.size()), this);
  table->setObjectName(QStringLiteral("frameList"));
  table->setAccessibleName(tr("Список кадров"));
  for (int c = 0; c < columns.size(); ++c) {
    auto* header = new QTableWidgetItem(ColumnTitle(columns[c]));
    // The file's own name of the column, for those who write lists by hand.
    header->setToolTip(columns[c]);
    table->setHorizontalHeaderItem(c, header);
  }
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  table->resizeColumnsToContents();
  table->setColumnWidth(static_cast<int>(columns.indexOf(QStringLiteral("data"))), DataColumnWidth);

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

  auto makeSpin = [this](const char* name, int low, int high, int value, const QString& suffix) {
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(low, high);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
  };
  repeat = makeSpin("repeat", 1, MaxRepeat, 1, QString());
  interval = makeSpin("interval", 0, MaxIntervalMs, 0, tr(" мс"));
  timeout = makeSpin("timeout", 1, MaxTimeoutMs, DefaultTimeoutMs, tr(" мс"));
  stopOnFail = new QCheckBox(tr("Остановить на первой ошибке"), this);
  stopOnFail->setObjectName(QStringLiteral("stopOnFail"));
  transactionMustMatch = new QCheckBox(tr("Транзакция ответа должна совпадать"), this);
  transactionMustMatch->setObjectName(QStringLiteral("transactionMustMatch"));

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

void RunnerPage::ShowRequests(const std::vector<exchange::RunRequest>& requests) {
  table->setRowCount(0);
  table->setRowCount(static_cast<int>(requests.size()));
  for (int r = 0; r < table->rowCount(); ++r) {
    const QStringList cells = CellsOf(requests[static_cast<std::size_t>(r)]);
    for (int c = 0; c < cells.size(); ++c) table->setItem(r, c, new QTableWidgetItem(cells[c]));
  }
}

bool RunnerPage::OpenFrameList(const QString& path) {
  try {
    ShowRequests(exchange::ReadFrameList(std::filesystem::path(QFile::encodeName(path).toStdString())));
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
    ShowRequests(exchange::ParseFrameList(text.toStdString(), name.toStdString()));
  } catch (const exchange::FrameListError& error) {
    ShowError(QString::fromStdString(error.what()));
    return false;
  }
  return true;
}

QString RunnerPage::FrameListText() const { return FrameListFile(Rows(*table)).text; }

QVariantList RunnerPage::Cells() const {
  QVariantList rows;
  for (const QStringList& row : Rows(*table)) rows.append(row);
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
  const workbench::FrameListText file = FrameListFile(Rows(*table));
  try {
    std::vector<exchange::RunRequest> requests = exchange::ParseFrameList(file.text.toStdString(), tr("таблица").toStdString());
    if (requests.empty()) {
      ShowError(tr("В списке нет ни одного кадра."));
      return std::nullopt;
    }
    ShowError({});
    return requests;
  } catch (const exchange::FrameListError& error) {
    const auto [row, column] = CellAt(file, error.Line(), error.Column());
    if (row >= 0) {
      table->setCurrentCell(row, column);
      ShowError(tr("Строка %1, столбец «%2»: %3")
                    .arg(row + 1)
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
  plan.settings.transactionMustMatch = transactionMustMatch->isChecked();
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
