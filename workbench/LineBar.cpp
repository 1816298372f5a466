/*
 * Edits an adapter's line settings and turns the widgets into a LineChoice and back. Choice reads
 * and checks the widgets and Show fills them; Remember and Recall carry the same values through
 * QSettings, in a group per adapter. An edit comes out as Changed, which also clears the note,
 * while Show raises filling_ so that its own writes stay silent. Source hands out a function that
 * reads the widgets at the moment it is called.
 */
#include "workbench/LineBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QUrl>

#include "exchange/capture/Pairing.h"
#include "exchange/records/Limits.h"
#include "workbench/FlowLayout.h"

namespace workbench {

namespace {

// Settings under "line/<adapter key>/".
constexpr char LineGroup[] = "line/";
// Saved settings are found by these names: after a rename, Recall no longer sees the value kept
// under the old one.
constexpr char BaudKey[] = "/baud";
constexpr char FramingKey[] = "/framing";
constexpr char BreakKey[] = "/break_us";
constexpr char DirectionKey[] = "/direction";
constexpr char BeforeKey[] = "/direction_before_us";
constexpr char AfterKey[] = "/direction_after_us";
// The rate box wide enough for "12000000" and no wider.
constexpr int BaudCharacters = 8;
// Close to the toolbar above it: the rows take little of a laptop's height.
constexpr QMargins BarMargins(6, 2, 6, 2);

// The combo's rows follow this order: the constructor adds them from here and Choice indexes back
// by row. Auto has to stay first, as ShowDelays takes row 0 for it.
constexpr protocol::Direction Directions[] = {protocol::Direction::Auto, protocol::Direction::Kernel,
                                              protocol::Direction::Rts, protocol::Direction::RtsInverted};

// Used both as the combo's item data and as the stored value, apart from the translated text on
// show.
QString DirectionData(protocol::Direction d) { return QString::fromLatin1(protocol::DirectionName(d)); }

// "name:/dev/ttyUSB0" becomes "line/name%3A%2Fdev%2FttyUSB0", to which a key such as "/baud" is
// appended.
QString GroupOf(const QString& adapterKey) {
  // An adapter's name holds slashes (/dev/ttyUSB0), which a settings key
  // takes for groups.
  return QLatin1String(LineGroup) + QString::fromLatin1(QUrl::toPercentEncoding(adapterKey));
}

// A number of microseconds kept under `key`, when it is within `bound`.
std::optional<std::int64_t> KeptMicroseconds(const QSettings& settings, const QString& key, const exchange::Bound& bound) {
  bool ok = false;
  // A missing key reads as -1, which a bound starting at 0 turns away like any other value out of
  // range.
  const qlonglong us = settings.value(key, -1).toLongLong(&ok);
  if (!ok || us < bound.min || us > bound.max) return std::nullopt;
  return us;
}

QSpinBox* MicrosecondsBox(const QString& name, const exchange::Bound& bound, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  // The range goes in before the value: a spin box clamps to the range it has at that moment, 0 to
  // 99 when new.
  box->setRange(static_cast<int>(bound.min), static_cast<int>(bound.max));
  box->setValue(static_cast<int>(bound.fallback));
  box->setSuffix(LineBar::tr(" мкс"));
  return box;
}

}  // namespace

// The source keeps its own copy of the choice, so each call gives the same line and leaves the
// error text alone.
LineSource FixedLine(LineChoice choice) {
  return [choice](QString&) { return std::optional<LineChoice>(choice); };
}

LineBar::LineBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("lineBar"));
  setAccessibleName(tr("Линия"));
  baud_ = new QComboBox(this);
  baud_->setObjectName(QStringLiteral("lineBaud"));
  baud_->setEditable(true);
  // Otherwise Enter on a typed rate would add it to the list.
  baud_->setInsertPolicy(QComboBox::NoInsert);
  for (const int rate : exchange::CommonBaudRates) baud_->addItem(QString::number(rate));
  // A validator lets unfinished input stand, such as an empty field, so Choice has to check the
  // range again.
  baud_->setValidator(new QIntValidator(static_cast<int>(exchange::limits::Baud.min),
                                        static_cast<int>(exchange::limits::Baud.max), baud_));
  baud_->setAccessibleName(tr("Скорость линии, бод"));
  baud_->setToolTip(tr("Скорость линии в бодах: любая, которую даёт адаптер (%1..%2).")
                        .arg(exchange::limits::Baud.min)
                        .arg(exchange::limits::Baud.max));
  baud_->setMinimumContentsLength(BaudCharacters);
  baud_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

  framing_ = new QComboBox(this);
  framing_->setObjectName(QStringLiteral("lineFraming"));
  // Every framing a driver takes: 8 or 7 data bits, each parity, 1 or 2 stop bits.
  for (const std::uint8_t dataBits : {8, 7}) {
    for (const protocol::Parity parity : {protocol::Parity::None, protocol::Parity::Even, protocol::Parity::Odd,
                                          protocol::Parity::Mark, protocol::Parity::Space}) {
      for (const std::uint8_t stop : {1, 2}) {
        // The entry's text comes from FramingText, so Show can find it by the same call and Choice
        // can parse it back. The loops make 2 x 5 x 2 = 20 entries.
        protocol::LineSetting line;
        protocol::ApplyFraming(line, {dataBits, parity, stop});
        framing_->addItem(QString::fromStdString(protocol::FramingText(line)));
      }
    }
  }
  framing_->setAccessibleName(tr("Формат символа"));
  framing_->setToolTip(tr("Биты данных, чётность (N нет, E чётная, O нечётная, M единица, S ноль) и стоповые биты."));

  break_ = MicrosecondsBox(QStringLiteral("lineBreak"), exchange::limits::BreakUs, this);
  // A spin box shows this text in place of its minimum, so it is right only while the break's
  // bound starts at 0.
  break_->setSpecialValueText(tr("нет"));
  break_->setAccessibleName(tr("Разрыв перед кадром, мкс"));
  break_->setToolTip(tr("Сколько линия держится в разрыве перед каждым кадром; 0: без разрыва."));

  direction_ = new QComboBox(this);
  direction_->setObjectName(QStringLiteral("lineDirection"));
  for (const protocol::Direction d : Directions) direction_->addItem(DirectionText(d), DirectionData(d));
  direction_->setAccessibleName(tr("Управление передатчиком"));
  direction_->setToolTip(tr("Как включается передатчик адаптера: сам (авто), режим RS-485 ядра, "
                            "или линия RTS на время кадра (прямая или инверсная)."));

  using exchange::limits::DirectionDelayUs;
  before_ = MicrosecondsBox(QStringLiteral("lineDirectionBefore"), DirectionDelayUs, this);
  before_->setAccessibleName(tr("Передатчик включён до кадра, мкс"));
  before_->setToolTip(tr("Сколько передатчик включён до начала кадра (%1..%2 мкс). Режим ядра считает "
                         "целыми миллисекундами, округляя вверх.")
                          .arg(DirectionDelayUs.min)
                          .arg(DirectionDelayUs.max));
  after_ = MicrosecondsBox(QStringLiteral("lineDirectionAfter"), DirectionDelayUs, this);
  after_->setAccessibleName(tr("Передатчик включён после кадра, мкс"));
  after_->setToolTip(tr("Сколько передатчик остаётся включённым после последнего стопового бита (%1..%2 мкс). "
                        "Режим ядра считает целыми миллисекундами, округляя вверх.")
                         .arg(DirectionDelayUs.min)
                         .arg(DirectionDelayUs.max));

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lineNote"));
  note_->setAccessibleName(tr("Что адаптер сделал с линией"));
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_->hide();

  // Each control with its label as one item, so a narrow window moves whole
  // pairs onto the next row.
  auto* flow = new FlowLayout(this);
  flow->setContentsMargins(BarMargins);
  // Returns the pair as well as adding it, so that ShowDelays can hide a delay's label and box
  // together.
  const auto labelled = [&](const QString& text, QWidget* control) {
    auto* pair = new QWidget(this);
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, pair);
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addWidget(control);
    flow->addWidget(pair);
    return pair;
  };
  labelled(tr("Скорость:"), baud_);
  labelled(tr("Формат:"), framing_);
  labelled(tr("Разрыв:"), break_);
  labelled(tr("Передатчик:"), direction_);
  delays_[0] = labelled(tr("до кадра:"), before_);
  delays_[1] = labelled(tr("после:"), after_);
  flow->addWidget(note_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The bar's height depends on its width: a narrower one wraps onto more rows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  // Filled from a default LineChoice before anything is connected.
  Show({});
  const auto changed = [this] {
    // Show sets the widgets one after another; without this test Changed would come in the middle,
    // with some of them still holding old values.
    if (!filling_) emit Changed();
  };
  connect(baud_, &QComboBox::currentTextChanged, this, changed);
  connect(framing_, &QComboBox::currentIndexChanged, this, changed);
  connect(break_, &QSpinBox::valueChanged, this, changed);
  connect(direction_, &QComboBox::currentIndexChanged, this, changed);
  connect(before_, &QSpinBox::valueChanged, this, changed);
  connect(after_, &QSpinBox::valueChanged, this, changed);
  // Connected on its own, so it follows the combo even while filling_ holds Changed back.
  connect(direction_, &QComboBox::currentIndexChanged, this, &LineBar::ShowDelays);
  // What the adapter made of the last setting says nothing of a new one.
  connect(this, &LineBar::Changed, this, [this] { SetNote({}); });
}

void LineBar::ShowDelays() {
  // Row 0 is auto, for which Choice does not read the delays; no selection (-1) hides them too.
  const bool switched = direction_->currentIndex() > 0;
  for (QWidget* pair : delays_) pair->setVisible(switched);
}

// Only a bad rate gives nothing and sets `error`; on success `error` is left as it was. The other
// controls limit their values themselves.
std::optional<LineChoice> LineBar::Choice(QString& error) const {
  LineChoice choice;
  bool ok = false;
  const QString rate = baud_->currentText().trimmed();
  const qulonglong baud = rate.toULongLong(&ok);
  // The range is tested on the 64-bit number, before the cast: 4294976896 cut to 32 bits would be
  // 9600 and look like a proper rate.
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
  // With four directions the index is held to 0..3, so no selection (-1) reads as row 0, auto.
  choice.direction = Directions[std::clamp(direction_->currentIndex(), 0, static_cast<int>(std::size(Directions)) - 1)];
  // Under auto the delays keep LineChoice's defaults, whatever the hidden boxes still hold.
  if (choice.direction != protocol::Direction::Auto) {
    choice.before = std::chrono::microseconds(before_->value());
    choice.after = std::chrono::microseconds(after_->value());
  }
  return choice;
}

// Emits no Changed. A framing or direction missing from its combo leaves the current row selected,
// and a time out of range is clamped by its spin box. The rate is written unchecked; Choice judges
// it later.
void LineBar::Show(const LineChoice& choice) {
  filling_ = true;
  baud_->setCurrentText(QString::number(choice.line.baud));
  const int framing = framing_->findText(QString::fromStdString(protocol::FramingText(choice.line)));
  if (framing >= 0) framing_->setCurrentIndex(framing);
  break_->setValue(static_cast<int>(choice.line.breakTime.count()));
  const int direction = direction_->findData(DirectionData(choice.direction));
  if (direction >= 0) direction_->setCurrentIndex(direction);
  before_->setValue(static_cast<int>(choice.before.count()));
  after_->setValue(static_cast<int>(choice.after.count()));
  // Called outright, since the combo sends no signal when its row stays the same, and in the
  // constructor nothing is connected yet.
  ShowDelays();
  filling_ = false;
}

// The source holds `this`, so it must not outlive the bar, and it reads widgets, so it is to be
// called on the GUI thread.
LineSource LineBar::Source() {
  return [this](QString& error) { return Choice(error); };
}

// A serial number is preferred because it stays with the adapter when the port name changes. The
// prefixes keep equal texts apart: serial "A1" gives "serial:A1", a port "A1" without a serial
// "name:A1".
QString LineBar::AdapterKey(const QString& name, const QString& serialNumber) {
  return serialNumber.isEmpty() ? QStringLiteral("name:") + name.trimmed() : QStringLiteral("serial:") + serialNumber;
}

void LineBar::Remember(QSettings& settings, const QString& adapterKey) const {
  QString error;
  const std::optional<LineChoice> choice = Choice(error);
  // With an invalid rate nothing is written, so the last good set stays as a whole; the error text
  // is dropped.
  if (!choice || adapterKey.trimmed().isEmpty()) return;
  const QString group = GroupOf(adapterKey);
  settings.setValue(group + QLatin1String(BaudKey), choice->line.baud);
  settings.setValue(group + QLatin1String(FramingKey), QString::fromStdString(protocol::FramingText(choice->line)));
  settings.setValue(group + QLatin1String(BreakKey), static_cast<qlonglong>(choice->line.breakTime.count()));
  settings.setValue(group + QLatin1String(DirectionKey), DirectionData(choice->direction));
  // The delays as set, also under auto, so they are back when the adapter
  // is switched again.
  settings.setValue(group + QLatin1String(BeforeKey), before_->value());
  settings.setValue(group + QLatin1String(AfterKey), after_->value());
}

bool LineBar::Recall(const QSettings& settings, const QString& adapterKey) {
  const QString group = GroupOf(adapterKey);
  // The rate's key tells whether anything is kept, since Remember writes it with every set. On
  // false the widgets are untouched.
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
  if (const auto us = KeptMicroseconds(settings, group + QLatin1String(BreakKey), exchange::limits::BreakUs)) {
    choice.line.breakTime = std::chrono::microseconds(*us);
  }
  if (const std::optional<protocol::Direction> d =
          protocol::ParseDirection(settings.value(group + QLatin1String(DirectionKey)).toString().toStdString())) {
    choice.direction = *d;
  }
  using exchange::limits::DirectionDelayUs;
  if (const auto us = KeptMicroseconds(settings, group + QLatin1String(BeforeKey), DirectionDelayUs)) {
    choice.before = std::chrono::microseconds(*us);
  }
  if (const auto us = KeptMicroseconds(settings, group + QLatin1String(AfterKey), DirectionDelayUs)) {
    choice.after = std::chrono::microseconds(*us);
  }
  // Show keeps Changed silent, so the caller learns of the new values from the returned true, and
  // a note already shown stays.
  Show(choice);
  return true;
}

void LineBar::SetRunning(bool running) {
  // The list's type is spelled out because combo and spin box pointers deduce no common one. The
  // note is left out, so its text can still be selected during a run.
  for (QWidget* w : std::initializer_list<QWidget*>{baud_, framing_, break_, direction_, before_, after_}) {
    w->setEnabled(!running);
  }
}

// An empty text hides the note. The details go into the tooltip and also into the accessible
// description, for those who cannot hover.
void LineBar::SetNote(const QString& text, const QString& details) {
  note_->setText(text.isEmpty() ? QString() : QStringLiteral("⚠ ") + text);
  const QString more = details.isEmpty() ? QString() : tr("Подробности: %1").arg(details);
  note_->setToolTip(more);
  note_->setAccessibleDescription(more);
  note_->setVisible(!text.isEmpty());
}

// isHidden asks about the label itself, so a note set while the bar or its window is not on screen
// is still returned. The text includes the leading sign.
QString LineBar::Note() const { return note_->isHidden() ? QString() : note_->text(); }

// Empty when there is nothing to tell: `made` is 0 or equals `asked`. Asked 500000 and made
// 495000, the text names 495000 first.
QString LineBar::MadeRateText(std::uint32_t asked, std::uint32_t made) {
  if (made == 0 || made == asked) return {};
  return tr("Адаптер даёт %1 бод вместо %2.").arg(made).arg(asked);
}

QString LineBar::DirectionText(protocol::Direction direction) {
  switch (direction) {
    case protocol::Direction::Kernel: return tr("ядро RS-485");
    case protocol::Direction::Rts: return tr("RTS");
    case protocol::Direction::RtsInverted: return tr("RTS инверсный");
    // Leaves the switch to share the final return with values outside the enum. With no default
    // label, a compiler can still warn about a direction added later.
    case protocol::Direction::Auto: break;
  }
  return tr("авто");
}

QString LineBar::Text(const LineChoice& choice) {
  const QString breakText = choice.line.breakTime.count() > 0
                                ? tr("разрыв %1 мкс").arg(choice.line.breakTime.count())
                                : tr("без разрыва");
  // The three strings go in by one arg call, which replaces their markers in a single pass, so a %
  // inside one of them is not taken for a marker.
  QString text = tr("%1 %2, %3, передатчик: %4")
                     .arg(choice.line.baud)
                     .arg(QString::fromStdString(protocol::FramingText(choice.line)), breakText,
                          DirectionText(choice.direction));
  // One delay above 0 is enough to name both: 100 before and 0 after shows both numbers.
  if (choice.direction != protocol::Direction::Auto && (choice.before.count() > 0 || choice.after.count() > 0)) {
    text += tr(" (до кадра %1 мкс, после %2 мкс)").arg(choice.before.count()).arg(choice.after.count());
  }
  return text;
}

}  // namespace workbench
