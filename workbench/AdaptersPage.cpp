/*
 * Shows the attached adapters in a table with their latency timers and puts a warning below for
 * those over the limit. Showing the page starts a one-second poll that compares the USB serial
 * port names with those of the last listing and lists again on a difference; hiding it stops the
 * poll. A listing gets the adapters from the lister, reads their timers from sysfs or through the
 * library query, and ends with the Listed signal. The query opens adapters, so during a run it is
 * not used, and a new listing follows the run.
 */
#include "workbench/AdaptersPage.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "workbench/LatencyTimer.h"

namespace workbench {

namespace {

// Plugging an adapter in shows up within this; a directory listing a second
// costs nothing worth measuring.
constexpr int PollIntervalMs = 1000;

// The order must match the header labels set in the constructor. ColumnCount stays last, so it
// equals the number of columns, here 4.
enum Column { DescriptionColumn, PortColumn, SerialColumn, TimerColumn, ColumnCount };

}  // namespace

AdaptersPage::AdaptersPage(AdapterLister lister, QString sysfsRoot, LatencyQuery query, QWidget* parent)
    : QWidget(parent), lister_(std::move(lister)), sysfsRoot_(std::move(sysfsRoot)), query_(std::move(query)) {
  table_ = new QTableWidget(0, ColumnCount, this);
  table_->setObjectName(QStringLiteral("adapterTable"));
  table_->setHorizontalHeaderLabels({tr("Описание"), tr("Порт"), tr("Серийный номер"), tr("Таймер задержки")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setAccessibleName(tr("Подключённые адаптеры"));

  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("latencyWarning"));
  warning_->setWordWrap(true);
  warning_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  rule_ = new QLineEdit(LatencyUdevRule(), this);
  rule_->setObjectName(QStringLiteral("udevRule"));
  rule_->setReadOnly(true);
  rule_->setAccessibleName(tr("Правило udev"));
  copyRule_ = new QPushButton(tr("Копировать правило"), this);
  connect(copyRule_, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(rule_->text()); });

  auto* refresh = new QPushButton(tr("Обновить"), this);
  connect(refresh, &QPushButton::clicked, this, &AdaptersPage::Refresh);

  auto* ruleRow = new QHBoxLayout;
  ruleRow->addWidget(rule_, 1);
  ruleRow->addWidget(copyRule_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(refresh);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addWidget(warning_);
  layout->addLayout(ruleRow);
  layout->addLayout(buttons);

  // Only set up here; showEvent starts it, so a page that has not been shown does no polling.
  poll_ = new QTimer(this);
  poll_->setInterval(PollIntervalMs);
  connect(poll_, &QTimer::timeout, this, &AdaptersPage::Poll);

  warning_->hide();
  rule_->hide();
  copyRule_->hide();
}

// The names are sorted, so the same ports give the same string: ttyUSB1 and ttyUSB0 become
// ttyUSB0, a line break, ttyUSB1. A missing directory lists as empty and gives an empty string,
// the same as no ports.
QString AdaptersPage::PortSignature() const {
  return QDir(UsbSerialDevicesDir(sysfsRoot_)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                                        QDir::Name).join(u'\n');
}

// An empty signature cannot tell "no ports" from "not listed yet", so listed_ forces the first
// listing even when no port is present.
void AdaptersPage::Poll() {
  const QString signature = PortSignature();
  if (signature != signature_ || !listed_) Refresh();
}

void AdaptersPage::Refresh() {
  // Taken before the lister runs: a port that appears during the listing then differs from the
  // stored signature, and the next poll lists again.
  signature_ = PortSignature();
  listed_ = true;
  const QList<AdapterInfo> adapters = lister_ ? lister_() : QList<AdapterInfo>{};
  table_->setRowCount(static_cast<int>(adapters.size()));
  QStringList warnings;
  for (int row = 0; row < adapters.size(); ++row) {
    const AdapterInfo& adapter = adapters[row];
    // The table owns the items it is given and deletes the one it held in that cell, so listing
    // over old rows needs no cleanup.
    table_->setItem(row, DescriptionColumn, new QTableWidgetItem(adapter.description));
    table_->setItem(row, PortColumn, new QTableWidgetItem(adapter.portName));
    table_->setItem(row, SerialColumn, new QTableWidgetItem(adapter.serialNumber));
    auto* timerItem = new QTableWidgetItem;
    if (const QString warning = ShowTimer(adapter, *timerItem); !warning.isEmpty()) warnings << warning;
    table_->setItem(row, TimerColumn, timerItem);
  }
  table_->resizeColumnsToContents();
  warning_->setText(warnings.join(u'\n'));
  const bool warn = !warnings.isEmpty();
  warning_->setVisible(warn);
  // The udev rule is for the kernel driver only; a library keeps its own timer.
  rule_->setVisible(warn && !query_);
  copyRule_->setVisible(warn && !query_);
  emit Listed(adapters);
}

// Without a query the timer is read from sysfs by port name, which goes on during a run. With a
// query an active run comes first: the cell says busy and the library is not asked. An unknown
// timer is shown as such but returns no warning.
QString AdaptersPage::ShowTimer(const AdapterInfo& adapter, QTableWidgetItem& item) const {
  std::optional<int> timer;
  if (!query_) {
    if (!adapter.portName.isEmpty()) timer = ReadLatencyTimer(sysfsRoot_, adapter.portName);
  } else if (runActive_) {
    item.setText(tr("адаптер занят"));
    item.setToolTip(tr("Идёт сценарий: таймер будет прочитан, когда он закончится."));
    return {};
  } else {
    const LibraryTimer reading = query_(adapter);
    timer = reading.milliseconds;
    item.setToolTip(reading.reason);
  }
  if (!timer) {
    item.setText(tr("нет данных"));
    return {};
  }
  // A timer exactly at the limit still passes; a longer one gets the icon and a warning line.
  if (*timer <= LatencyTimerLimitMs) {
    item.setText(tr("%1 мс").arg(*timer));
    return {};
  }
  item.setText(tr("%1 мс — слишком долго").arg(*timer));
  item.setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  if (query_) {
    return tr("%1: таймер задержки %2 мс. Адаптер может держать короткий ответ до %2 мс, и ответ опоздает к окну "
              "ответа в 20 мс. С библиотекой производителя таймер задаёт программа, открывающая адаптер, или "
              "утилита производителя для EEPROM; правило udev на него не действует.")
        .arg(adapter.description)
        .arg(*timer);
  }
  return tr("%1 (%2): таймер задержки %3 мс. Драйвер может держать короткий ответ в адаптере до %3 мс, "
            "и ответ опоздает к окну ответа в 20 мс. Поставьте таймер 1 мс правилом udev "
            "(/etc/udev/rules.d/99-ftdi-latency.rules), затем выполните "
            "«sudo udevadm control --reload-rules» и подключите адаптер заново:")
      .arg(adapter.description, adapter.portName)
      .arg(*timer);
}

// Without a query a run changes nothing here. The start of a run leaves the cells as they are;
// they turn to "busy" only if a listing happens while it lasts.
void AdaptersPage::SetRunActive(bool active) {
  if (active == runActive_) return;
  runActive_ = active;
  if (active || !query_) return;
  // The cells still say the adapters are busy: the next showing lists afresh.
  listed_ = false;
  if (isVisible()) Refresh();
}

QString AdaptersPage::WarningText() const { return warning_->text(); }

void AdaptersPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Polls at once, so ports that changed while the page was hidden show up without waiting for the
  // first timeout.
  Poll();
  poll_->start();
}

void AdaptersPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  poll_->stop();
}

}  // namespace workbench
