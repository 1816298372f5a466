#include "workbench/ExchangesPage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <set>

#include "exchange/records/Writers.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/FileDialogs.h"
#include "workbench/FlowLayout.h"
#include "workbench/HexDump.h"
#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

// Filter choices: all, failed, then one per verdict.
constexpr int AllChoice = 0;
constexpr int FailedChoice = 1;
// The verdict choices follow the two fixed ones, so a choice is the verdict's number plus 2:
// verdict 3 stands at choice 5. The constructor's order of addItem calls and ApplyFilter both rest
// on this.
constexpr int FirstVerdictChoice = 2;
constexpr int RowHeight = 20;
constexpr int RefreshIntervalMs = 100;
constexpr int HeaderPadding = 18;
constexpr int AdapterWidth = 130;
constexpr int DataWidth = 110;
constexpr int VerdictWidth = 180;
constexpr int LatencyWidth = 130;

// Settings keys.
constexpr char HeaderKey[] = "exchanges/header";
constexpr char FilterKey[] = "exchanges/filter";

}  // namespace

ExchangesPage::ExchangesPage(ExchangeTableModel& model, MessagePresenter message, QWidget* parent)
    : QWidget(parent), model_(model), message_(std::move(message)) {
  filter_ = new QComboBox(this);
  filter_->setObjectName(QStringLiteral("verdictFilter"));
  filter_->setAccessibleName(tr("Показывать обмены"));
  filter_->addItem(tr("Все обмены"));
  filter_->addItem(tr("Только неудачные"));
  for (std::size_t v = 0; v < protocol::VerdictCount; ++v) {
    const auto verdict = static_cast<protocol::Verdict>(v);
    filter_->addItem(VerdictIcon(verdict), VerdictText(verdict));
  }
  // Connected after the box is filled: adding the first item already changes the current index,
  // and ApplyFilter would then use table_ and detail_ before they are made.
  connect(filter_, &QComboBox::currentIndexChanged, this, &ExchangesPage::ApplyFilter);

  auto* filterLabel = new QLabel(tr("Показывать:"), this);
  filterLabel->setBuddy(filter_);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("exchangeCount"));
  auto* copy = new QPushButton(tr("Копировать строки"), this);
  connect(copy, &QPushButton::clicked, this, &ExchangesPage::CopyRows);
  auto* save = new QPushButton(tr("Сохранить как…"), this);
  save->setObjectName(QStringLiteral("saveAs"));
  connect(save, &QPushButton::clicked, this, &ExchangesPage::SaveAs);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("exchangeTable"));
  table_->setAccessibleName(tr("Таблица обменов"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setWordWrap(false);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(RowHeight);
  // Widths from the header texts, wider where the cells are: sizing to the
  // contents would look at every row.
  const QFontMetrics metrics(table_->horizontalHeader()->font());
  const QFontMetrics cells(table_->font());
  for (int c = 0; c < ExchangeTableModel::ColumnCount; ++c) {
    // A header text 60 pixels wide gives 60 + 18 = 78; the adapter column then takes the larger of
    // 78 and 130.
    int width = metrics.horizontalAdvance(model_.headerData(c, Qt::Horizontal).toString()) + HeaderPadding;
    if (c == ExchangeTableModel::TimeColumn) {
      width = std::max(width, cells.horizontalAdvance(QStringLiteral("00:00:00.000")) + HeaderPadding);
    }
    if (c == ExchangeTableModel::AdapterColumn) width = std::max(width, AdapterWidth);
    if (c == ExchangeTableModel::DataColumn || c == ExchangeTableModel::ReplyDataColumn) width = std::max(width, DataWidth);
    if (c == ExchangeTableModel::VerdictColumn) width = std::max(width, VerdictWidth);
    if (c == ExchangeTableModel::LatencyColumn) {
      width = std::max({width, LatencyWidth, cells.horizontalAdvance(QStringLiteral("000.000 мс")) + HeaderPadding});
    }
    table_->setColumnWidth(c, width);
  }
  // What an operator reads first stands first: when, how it ended, how long it took.
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionsMovable(true);
  // The verdict goes first, to place 1, then latency to place 2: time, verdict, latency, adapter.
  // The other way round, the verdict's move would push latency on to place 3. moveSection takes
  // places on screen, hence visualIndex; the model's column numbers stay as they are.
  header->moveSection(header->visualIndex(ExchangeTableModel::VerdictColumn), 1);
  header->moveSection(header->visualIndex(ExchangeTableModel::LatencyColumn), 2);
  // The last column on screen takes what room is left.
  header->setStretchLastSection(true);
  // Connected after the widths and moves above, so those calls emit no Changed.
  connect(header, &QHeaderView::sectionResized, this, [this] {
    if (!restoring_) emit Changed();
  });
  connect(header, &QHeaderView::sectionMoved, this, [this] {
    if (!restoring_) emit Changed();
  });
  // Made after the ApplyFilter connection, and Qt calls slots in the order of connection: a
  // listener of Changed finds the filter already handed to the model.
  connect(filter_, &QComboBox::currentIndexChanged, this, [this] {
    if (!restoring_) emit Changed();
  });

  auto* copyAction = new QAction(tr("Копировать"), table_);
  copyAction->setShortcut(QKeySequence::Copy);
  // The shortcut works while the table itself has the focus, so the detail pane keeps its own copy
  // key.
  copyAction->setShortcutContext(Qt::WidgetShortcut);
  connect(copyAction, &QAction::triggered, this, &ExchangesPage::CopyRows);
  table_->addAction(copyAction);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);

  detail_ = new QTextBrowser(this);
  detail_->setObjectName(QStringLiteral("exchangeDetail"));
  detail_->setAccessibleName(tr("Подробности обмена"));
  detail_->setPlaceholderText(tr("Выберите обмен в таблице."));

  // The filter with its label, the count, and the two buttons: a narrow
  // window moves whole groups onto the next row rather than cut them off.
  auto* bar = new FlowLayout;
  const auto group = [&](std::initializer_list<QWidget*> widgets) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) row->addWidget(w);
    bar->addWidget(box);
  };
  group({filterLabel, filter_});
  bar->addWidget(count_);
  group({copy, save});

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(table_);
  splitter->addWidget(detail_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(splitter, 1);

  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &ExchangesPage::ShowDetail);
  // New rows are followed and counted a few times a second, not per row:
  // scrolling the view by one row for each of a run's exchanges would cost
  // more than the exchanges.
  refresh_.setSingleShot(true);
  refresh_.setInterval(RefreshIntervalMs);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    UpdateCount();
    FollowNewRows();
  });
  // RecordsAdded also comes for records the filter hides, as the total changes with them. A
  // running timer is left alone: restarting it for each record would put the refresh off for as
  // long as records keep coming less than 100 ms apart.
  connect(&model_, &ExchangeTableModel::RecordsAdded, this, [this] {
    if (!refresh_.isActive()) refresh_.start();
  });
  connect(&model_, &QAbstractItemModel::modelReset, this, &ExchangesPage::UpdateCount);
  // The view follows new rows while it stands at the end, as a log does.
  connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { follow_ = value == table_->verticalScrollBar()->maximum(); });
  UpdateCount();
}

// Added rows raise the scroll bar's maximum without changing its value, so follow_ still tells
// where the view stood before they came.
void ExchangesPage::FollowNewRows() {
  if (follow_) table_->scrollToBottom();
}

void ExchangesPage::UpdateCount() {
  const auto all = static_cast<qulonglong>(model_.Store().Size());
  const auto shown = static_cast<qulonglong>(model_.rowCount());
  count_->setText(shown == all ? tr("обменов: %1").arg(all) : tr("показано %1 из %2").arg(shown).arg(all));
}

// Choice 0 keeps the filter's default, All; choice 5 becomes Only with verdict 5 - 2 = 3. A box
// with nothing chosen gives -1 and also ends as All.
void ExchangesPage::ApplyFilter(int choice) {
  VerdictFilter filter;
  if (choice == FailedChoice) {
    filter.kind = VerdictFilter::Kind::Failed;
  } else if (choice >= FirstVerdictChoice) {
    filter.kind = VerdictFilter::Kind::Only;
    filter.verdict = static_cast<protocol::Verdict>(choice - FirstVerdictChoice);
  }
  model_.SetFilter(filter);
  // Cleared by hand: a model reset drops the current row without a currentRowChanged signal, and
  // the pane would go on showing a record the filter may hide.
  detail_->clear();
  follow_ = true;
  FollowNewRows();
}

void ExchangesPage::ShowDetail() {
  const QModelIndex current = table_->currentIndex();
  if (!current.isValid()) {
    detail_->clear();
    return;
  }
  // A row counts shown records, so RecordOfRow turns it into the store's place first.
  detail_->setHtml(DetailHtml(model_.Store().At(model_.RecordOfRow(current.row()))));
}

QString ExchangesPage::DetailText() const { return detail_->toPlainText(); }

void ExchangesPage::Save(QSettings& s) const {
  s.setValue(QLatin1String(HeaderKey), table_->horizontalHeader()->saveState());
  s.setValue(QLatin1String(FilterKey), filter_->currentIndex());
}

// setCurrentIndex runs ApplyFilter as a user's choice would, provided the index differs from the
// current one. restoring_ has to span both steps, or reading the settings would be reported as a
// change by the user.
void ExchangesPage::Restore(const QSettings& s) {
  restoring_ = true;
  if (s.contains(QLatin1String(HeaderKey))) {
    table_->horizontalHeader()->restoreState(s.value(QLatin1String(HeaderKey)).toByteArray());
  }
  // A missing key reads as All; a stored index outside the box's items leaves the filter as it is.
  const int filter = s.value(QLatin1String(FilterKey), AllChoice).toInt();
  if (filter >= 0 && filter < filter_->count()) filter_->setCurrentIndex(filter);
  restoring_ = false;
}

QString ExchangesPage::SelectedRowsText() const {
  std::set<int> rows;
  // selectedIndexes gives an index per cell, in no promised row order. The set keeps each row once
  // and ascending: rows 7 and 3 come out as 3, 7.
  for (const QModelIndex& index : table_->selectionModel()->selectedIndexes()) rows.insert(index.row());
  if (rows.empty()) return {};
  QStringList lines;
  QStringList header;
  for (int c = 0; c < ExchangeTableModel::ColumnCount; ++c) {
    header << model_.headerData(c, Qt::Horizontal).toString();
  }
  lines << header.join(u'\t');
  for (int row : rows) {
    QStringList cells;
    for (int c = 0; c < ExchangeTableModel::ColumnCount; ++c) cells << model_.index(row, c).data().toString();
    lines << cells.join(u'\t');
  }
  return lines.join(u'\n') + u'\n';
}

void ExchangesPage::CopyRows() {
  const QString text = SelectedRowsText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool ExchangesPage::SaveShownRows(const QString& path) {
  const bool json = path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive) ||
                    path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
  std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
  // A million rows take a few seconds.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (out) {
    auto writer = exchange::MakeRecordWriter(json ? exchange::RecordFormat::JsonLines : exchange::RecordFormat::Csv, out);
    writer->Begin();
    // The stream is tested before each row, so a full disk ends the loop early instead of
    // formatting the rest.
    for (int row = 0; row < model_.rowCount() && out; ++row) writer->Write(model_.Store().RecordAt(model_.RecordOfRow(row)));
    // Flushed before the test below, so failing to write the last buffered bytes also counts as a
    // failed save.
    out.flush();
  }
  QApplication::restoreOverrideCursor();
  if (!out) {
    if (message_) message_(tr("Сохранение"), tr("Не удалось записать файл %1.").arg(path));
    return false;
  }
  return true;
}

void ExchangesPage::SaveAs() {
  QString chosenFilter;
  const QString csv = tr("CSV (*.csv)");
  const QString jsonl = tr("JSON Lines (*.jsonl)");
  QString path = SaveFileName(this, tr("Сохранить обмены"), QString(), csv + QStringLiteral(";;") + jsonl, &chosenFilter);
  if (path.isEmpty()) return;
  const bool json = chosenFilter == jsonl;
  if (QFileInfo(path).suffix().isEmpty()) path += json ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
  SaveShownRows(path);
}

}  // namespace workbench
