#include "workbench/LineBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>

#include "exchange/Limits.h"
#include "exchange/Pairing.h"

namespace workbench {

namespace {

// Settings under "line/<adapter key>/".
constexpr char LineGroup[] = "line/";
constexpr char BaudKey[] = "/baud";
constexpr char FramingKey[] = "/framing";
constexpr char BreakKey[] = "/break_us";
constexpr char DirectionKey[] = "/direction";

constexpr protocol::Direction Directions[] = {protocol::Direction::Auto, protocol::Direction::Kernel,
                                              protocol::Direction::Rts, protocol::Direction::RtsInverted};

QString DirectionData(protocol::Direction d) { return QString::fromLatin1(protocol::DirectionName(d)); }

QString GroupOf(const QString& adapterKey) {
  // An adapter's name holds slashes (/dev/ttyUSB0), which a settings key
  // takes for groups.
  return QLatin1String(LineGroup) + QString::fromLatin1(QUrl::toPercentEncoding(adapterKey));
}

}  // namespace

LineSource FixedLine(LineChoice choice) {
  return [choice](QString&) { return std::optional<LineChoice>(choice); };
}

LineBar::LineBar(QWidget* parent) : QToolBar(tr("Линия"), parent) {
  setObjectName(QStringLiteral("lineBar"));
  setMovable(false);
  baud_ = new QComboBox(this);
  baud_->setObjectName(QStringLiteral("lineBaud"));
  baud_->setEditable(true);
  baud_->setInsertPolicy(QComboBox::NoInsert);
  for (const int rate : exchange::CommonBaudRates) baud_->addItem(QString::number(rate));
  baud_->setValidator(new QIntValidator(static_cast<int>(exchange::limits::Baud.min),
                                        static_cast<int>(exchange::limits::Baud.max), baud_));
  baud_->setAccessibleName(tr("Скорость линии, бод"));
  baud_->setToolTip(tr("Скорость линии в бодах: любая, которую даёт адаптер (%1..%2).")
                        .arg(exchange::limits::Baud.min)
                        .arg(exchange::limits::Baud.max));
  baud_->setMinimumContentsLength(7);

  framing_ = new QComboBox(this);
  framing_->setObjectName(QStringLiteral("lineFraming"));
  // Every framing a driver takes: 8 or 7 data bits, each parity, 1 or 2 stop bits.
  for (const std::uint8_t dataBits : {8, 7}) {
    for (const protocol::Parity parity : {protocol::Parity::None, protocol::Parity::Even, protocol::Parity::Odd,
                                          protocol::Parity::Mark, protocol::Parity::Space}) {
      for (const std::uint8_t stop : {1, 2}) {
        protocol::LineSetting line;
        protocol::ApplyFraming(line, {dataBits, parity, stop});
        framing_->addItem(QString::fromStdString(protocol::FramingText(line)));
      }
    }
  }
  framing_->setAccessibleName(tr("Формат символа"));
  framing_->setToolTip(tr("Биты данных, чётность (N нет, E чётная, O нечётная, M единица, S ноль) и стоповые биты."));

  break_ = new QSpinBox(this);
  break_->setObjectName(QStringLiteral("lineBreak"));
  break_->setRange(static_cast<int>(exchange::limits::BreakUs.min), static_cast<int>(exchange::limits::BreakUs.max));
  break_->setSuffix(tr(" мкс"));
  break_->setSpecialValueText(tr("нет"));
  break_->setAccessibleName(tr("Разрыв перед кадром, мкс"));
  break_->setToolTip(tr("Сколько линия держится в разрыве перед каждым кадром; 0: без разрыва."));

  direction_ = new QComboBox(this);
  direction_->setObjectName(QStringLiteral("lineDirection"));
  for (const protocol::Direction d : Directions) direction_->addItem(DirectionText(d), DirectionData(d));
  direction_->setAccessibleName(tr("Управление передатчиком"));
  direction_->setToolTip(tr("Как включается передатчик адаптера: сам (авто), режим RS-485 ядра, "
                            "или линия RTS на время кадра (прямая или инверсная)."));

  // Each control with its label as one item, so a narrow window moves whole
  // pairs into the toolbar's overflow.
  const auto labelled = [&](const QString& text, QWidget* control) {
    auto* pair = new QWidget(this);
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, pair);
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addWidget(control);
    addWidget(pair);
  };
  labelled(tr("Скорость:"), baud_);
  labelled(tr("Формат:"), framing_);
  labelled(tr("Разрыв:"), break_);
  labelled(tr("Передатчик:"), direction_);

  Show({});
  const auto changed = [this] {
    if (!filling_) emit Changed();
  };
  connect(baud_, &QComboBox::currentTextChanged, this, changed);
  connect(framing_, &QComboBox::currentIndexChanged, this, changed);
  connect(break_, &QSpinBox::valueChanged, this, changed);
  connect(direction_, &QComboBox::currentIndexChanged, this, changed);
}

std::optional<LineChoice> LineBar::Choice(QString& error) const {
  LineChoice choice;
  bool ok = false;
  const QString rate = baud_->currentText().trimmed();
  const qulonglong baud = rate.toULongLong(&ok);
  if (!ok || baud < exchange::limits::Baud.min || baud > exchange::limits::Baud.max) {
    error = tr("Скорость «%1» не годится: нужно число бод от %2 до %3.")
                .arg(rate)
                .arg(exchange::limits::Baud.min)
                .arg(exchange::limits::Baud.max);
    return std::nullopt;
  }
  choice.line.baud = static_cast<std::uint32_t>(baud);
  if (const std::optional<protocol::Framing> f = protocol::ParseFraming(framing_->currentText().toStdString())) {
    protocol::ApplyFraming(choice.line, *f);
  }
  choice.line.breakTime = std::chrono::microseconds(break_->value());
  choice.direction = Directions[std::clamp(direction_->currentIndex(), 0, static_cast<int>(std::size(Directions)) - 1)];
  return choice;
}

void LineBar::Show(const LineChoice& choice) {
  filling_ = true;
  baud_->setCurrentText(QString::number(choice.line.baud));
  const int framing = framing_->findText(QString::fromStdString(protocol::FramingText(choice.line)));
  if (framing >= 0) framing_->setCurrentIndex(framing);
  break_->setValue(static_cast<int>(choice.line.breakTime.count()));
  const int direction = direction_->findData(DirectionData(choice.direction));
  if (direction >= 0) direction_->setCurrentIndex(direction);
  filling_ = false;
}

LineSource LineBar::Source() {
  return [this](QString& error) { return Choice(error); };
}

QString LineBar::AdapterKey(const QString& name, const QString& serialNumber) {
  return serialNumber.isEmpty() ? QStringLiteral("name:") + name.trimmed() : QStringLiteral("serial:") + serialNumber;
}

void LineBar::Remember(QSettings& settings, const QString& adapterKey) const {
  QString error;
  const std::optional<LineChoice> choice = Choice(error);
  if (!choice || adapterKey.trimmed().isEmpty()) return;
  const QString group = GroupOf(adapterKey);
  settings.setValue(group + QLatin1String(BaudKey), choice->line.baud);
  settings.setValue(group + QLatin1String(FramingKey), QString::fromStdString(protocol::FramingText(choice->line)));
  settings.setValue(group + QLatin1String(BreakKey), static_cast<qlonglong>(choice->line.breakTime.count()));
  settings.setValue(group + QLatin1String(DirectionKey), DirectionData(choice->direction));
}

bool LineBar::Recall(const QSettings& settings, const QString& adapterKey) {
  const QString group = GroupOf(adapterKey);
  if (!settings.contains(group + QLatin1String(BaudKey))) return false;
  // A kept value out of today's bounds is not taken: the default stands.
  LineChoice choice;
  bool ok = false;
  const qulonglong baud = settings.value(group + QLatin1String(BaudKey)).toULongLong(&ok);
  if (ok && baud >= exchange::limits::Baud.min && baud <= exchange::limits::Baud.max) {
    choice.line.baud = static_cast<std::uint32_t>(baud);
  }
  if (const std::optional<protocol::Framing> f =
          protocol::ParseFraming(settings.value(group + QLatin1String(FramingKey)).toString().toStdString())) {
    protocol::ApplyFraming(choice.line, *f);
  }
  const qlonglong breakUs = settings.value(group + QLatin1String(BreakKey), -1).toLongLong(&ok);
  if (ok && breakUs >= exchange::limits::BreakUs.min && breakUs <= exchange::limits::BreakUs.max) {
    choice.line.breakTime = std::chrono::microseconds(breakUs);
  }
  if (const std::optional<protocol::Direction> d =
          protocol::ParseDirection(settings.value(group + QLatin1String(DirectionKey)).toString().toStdString())) {
    choice.direction = *d;
  }
  Show(choice);
  return true;
}

void LineBar::SetRunning(bool running) {
  for (QWidget* w : std::initializer_list<QWidget*>{baud_, framing_, break_, direction_}) w->setEnabled(!running);
}

QString LineBar::DirectionText(protocol::Direction direction) {
  switch (direction) {
    case protocol::Direction::Kernel: return tr("ядро RS-485");
    case protocol::Direction::Rts: return tr("RTS");
    case protocol::Direction::RtsInverted: return tr("RTS инверсный");
    case protocol::Direction::Auto: break;
  }
  return tr("авто");
}

QString LineBar::Text(const LineChoice& choice) {
  const QString breakText = choice.line.breakTime.count() > 0
                                ? tr("разрыв %1 мкс").arg(choice.line.breakTime.count())
                                : tr("без разрыва");
  return tr("%1 %2, %3, передатчик: %4")
      .arg(choice.line.baud)
      .arg(QString::fromStdString(protocol::FramingText(choice.line)), breakText, DirectionText(choice.direction));
}

}  // namespace workbench
