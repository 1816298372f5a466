#include "workbench/ScanPage.h"

#include <QBrush>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

// Pixels: the width of a column. Rows are 44 / 2 + 4 = 26 high.
constexpr int CellSize = 44;
constexpr int MaxByte = 255;

// Settings keys.
constexpr char FirstKey[] = "scan/first";
constexpr char LastKey[] = "scan/last";
constexpr char SourceKey[] = "scan/source";
constexpr char CommandKey[] = "scan/command";

// An address not asked yet gets an empty mark, and data trims the space left before it.
QString Mark(ScanGridModel::State state) {
  switch (state) {
    case ScanGridModel::State::Answered:
      return QStringLiteral("✓");
    case ScanGridModel::State::Silent:
      return QStringLiteral("·");
    case ScanGridModel::State::Failed:
      return QStringLiteral("✗");
    case ScanGridModel::State::NotAsked:
      break;
  }
  return {};
}

QColor StateColor(ScanGridModel::State state) {
  switch (state) {
    case ScanGridModel::State::Answered:
      return {0x90, 0xE0, 0x90};
    case ScanGridModel::State::Silent:
      return {0xE8, 0xE8, 0xE8};
    case ScanGridModel::State::Failed:
      return {0xF0, 0xA0, 0xA0};
    case ScanGridModel::State::NotAsked:
      break;
  }
  return {0xFF, 0xFF, 0xFF};
}

}  // namespace

ScanGridModel::ScanGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void ScanGridModel::Reset() {
  results_.fill(std::nullopt);
  emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
}

void ScanGridModel::SetColumns(int columns) {
  if (columns == columns_ || (columns != WideColumns && columns != NarrowColumns)) return;
  beginResetModel();
  columns_ = columns;
  endResetModel();
}

void ScanGridModel::SetResult(std::uint8_t address, protocol::Verdict verdict) {
  results_[address] = verdict;
  const QModelIndex cell = index(address / columns_, address % columns_);
  emit dataChanged(cell, cell);
}

ScanGridModel::State ScanGridModel::StateOf(std::uint8_t address) const {
  const auto& result = results_[address];
  if (!result) return State::NotAsked;
  // Neither verdict counts as an answer from the address, so both are shown as silence and not as
  // an error.
  if (*result == protocol::Verdict::NoReply || *result == protocol::Verdict::EchoOnly) return State::Silent;
  // A frame came back from the address, even if it failed an expectation.
  if (*result == protocol::Verdict::Ok || *result == protocol::Verdict::UnexpectedReply) return State::Answered;
  // Whatever verdict is not named above lands here, including one added to the enum later.
  return State::Failed;
}

// The addresses come out in rising order. The counter is an int, since a byte would wrap before
// reaching a limit above 255.
std::vector<std::uint8_t> ScanGridModel::Answered() const {
  std::vector<std::uint8_t> answered;
  for (int a = 0; a < Addresses; ++a) {
    if (StateOf(static_cast<std::uint8_t>(a)) == State::Answered) answered.push_back(static_cast<std::uint8_t>(a));
  }
  return answered;
}

int ScanGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Addresses / columns_; }
int ScanGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant ScanGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto address = static_cast<std::uint8_t>(index.row() * columns_ + index.column());
  const State state = StateOf(address);
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 %2").arg(address).arg(Mark(state)).trimmed();
    case Qt::BackgroundRole:
      return QBrush(StateColor(state));
    case Qt::ForegroundRole:
      return QBrush(Qt::black);
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      if (!results_[address]) return tr("Адрес %1: не опрошен").arg(address);
      return tr("Адрес %1: %2").arg(address).arg(VerdictText(*results_[address]));
    default:
      return {};
  }
}

QVariant ScanGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QStringLiteral("+%1").arg(section);
  return QString::number(section * columns_);
}

ScanPage::ScanPage(QWidget* parent) : QWidget(parent), grid_(this) {
  auto makeSpin = [this](const char* name, int value, const QString& accessible) {
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(0, MaxByte);
    spin->setValue(value);
    spin->setAccessibleName(accessible);
    connect(spin, &QSpinBox::valueChanged, this, [this] {
      if (!filling_) emit Changed();
    });
    return spin;
  };
  first_ = makeSpin("scanFirst", 1, tr("Первый адрес"));
  last_ = makeSpin("scanLast", 32, tr("Последний адрес"));
  source_ = makeSpin("scanSource", 0, tr("Кто спрашивает"));
  command_ = makeSpin("scanCommand", 0, tr("Команда"));

  start_ = new QPushButton(tr("Опросить"), this);
  start_->setObjectName(QStringLiteral("scanStart"));
  connect(start_, &QPushButton::clicked, this, &ScanPage::ScanRequested);

  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("scanGrid"));
  view_->setAccessibleName(tr("Адреса шины"));
  view_->setModel(&grid_);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->horizontalHeader()->setDefaultSectionSize(CellSize);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(CellSize / 2 + 4);
  view_->installEventFilter(this);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("scanSummary"));
  summary_->setWordWrap(true);
  auto* legend = new QLabel(tr("✓ ответил   · молчит   ✗ ошибка"), this);

  auto* form = new QFormLayout;
  auto* range = new QHBoxLayout;
  range->addWidget(first_);
  range->addWidget(new QLabel(tr("по"), this));
  range->addWidget(last_);
  range->addStretch(1);
  form->addRow(tr("Адреса с"), range);
  form->addRow(tr("Кто спрашивает"), source_);
  form->addRow(tr("Команда"), command_);

  auto* top = new QHBoxLayout;
  top->addLayout(form);
  top->addStretch(1);
  top->addWidget(start_, 0, Qt::AlignBottom);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(view_, 1);
  layout->addWidget(legend);
  layout->addWidget(summary_);
  UpdateSummary();
}

// The ends may be given in either order: 5 and 3 ask 3, 4 and 5, and equal ends ask one address.
// The int counter lets a range up to 255 end, where a byte would wrap to 0.
std::vector<exchange::RunRequest> ScanPage::Requests() const {
  std::vector<exchange::RunRequest> requests;
  const int from = std::min(first_->value(), last_->value());
  const int to = std::max(first_->value(), last_->value());
  for (int address = from; address <= to; ++address) {
    exchange::RunRequest request;
    request.header.destination = static_cast<std::uint8_t>(address);
    request.header.source = static_cast<std::uint8_t>(source_->value());
    request.header.command = static_cast<std::uint8_t>(command_->value());
    requests.push_back(std::move(request));
  }
  return requests;
}

bool ScanPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize) FitColumns();
  return QWidget::eventFilter(watched, event);
}

void ScanPage::FitColumns() {
  // The room for cells whether or not the rows scroll, so the choice does
  // not flip as the scroll bar comes and goes.
  const int room = view_->width() - 2 * view_->frameWidth() - view_->verticalHeader()->sizeHint().width() -
                   view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_);
  grid_.SetColumns(room >= ScanGridModel::WideColumns * CellSize ? ScanGridModel::WideColumns
                                                                 : ScanGridModel::NarrowColumns);
}

void ScanPage::SetRunning(bool running) { start_->setEnabled(!running); }

// Each end that changes emits its own Changed, as filling_ is not set.
void ScanPage::SetRange(int first, int last) {
  first_->setValue(first);
  last_->setValue(last);
}

void ScanPage::Save(QSettings& s) const {
  s.setValue(QLatin1String(FirstKey), first_->value());
  s.setValue(QLatin1String(LastKey), last_->value());
  s.setValue(QLatin1String(SourceKey), source_->value());
  s.setValue(QLatin1String(CommandKey), command_->value());
}

// A missing key keeps the present value, and the spin boxes clamp a stored one to 0 to 255. Scan
// results are not stored, so the grid is not touched.
void ScanPage::Restore(const QSettings& s) {
  filling_ = true;
  first_->setValue(s.value(QLatin1String(FirstKey), first_->value()).toInt());
  last_->setValue(s.value(QLatin1String(LastKey), last_->value()).toInt());
  source_->setValue(s.value(QLatin1String(SourceKey), source_->value()).toInt());
  command_->setValue(s.value(QLatin1String(CommandKey), command_->value()).toInt());
  filling_ = false;
}

void ScanPage::UpdateSummary() {
  QStringList answered;
  for (std::uint8_t a : grid_.Answered()) answered << QString::number(a);
  summary_->setText(answered.isEmpty() ? tr("Ответили: никто.") : tr("Ответили: %1.").arg(answered.join(QStringLiteral(", "))));
}

}  // namespace workbench
