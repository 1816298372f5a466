#pragma once
// The line settings of the adapter bar, a row of their own under the adapter:
// rate, character framing, the break before a frame, how the transmitter is
// switched and, where it is switched, how long it is on before and after the
// frame. Every run, scan, capture and serve the workbench starts takes its
// line from here. The bar remembers a setting per adapter (by its serial
// number where the listing has one, else by its name) and shows it again when
// that adapter is chosen. Its controls flow onto a second row on a narrow
// window, so each of them is always in sight; below them it says what the
// adapter made of the line when that is not what was asked.

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "protocol/Line.h"

class QComboBox;
class QLabel;
class QSettings;
class QSpinBox;

namespace workbench {

// The line a page starts on.
struct LineChoice {
  protocol::LineSetting line = protocol::WindowLine;
  protocol::Direction direction = protocol::Direction::Auto;
  // The transmitter on this long before the frame and after its last stop
  // bit, under every direction but auto.
  std::chrono::microseconds before{0};
  std::chrono::microseconds after{0};
  friend bool operator==(const LineChoice&, const LineChoice&) = default;
};

// Asked by a page when it starts: the bar's setting, or nothing with the
// reason in `error` when the bar holds one no adapter takes.
using LineSource = std::function<std::optional<LineChoice>(QString& error)>;

// A source that always gives `choice` (pages on their own, in tests).
LineSource FixedLine(LineChoice choice = {});

class LineBar : public QWidget {
  Q_OBJECT

 public:
  explicit LineBar(QWidget* parent = nullptr);

  // The setting as the controls hold it; nothing, with the reason, when the
  // rate typed is no number within the bounds.
  std::optional<LineChoice> Choice(QString& error) const;
  // Shows `choice` in the controls (no Changed signal).
  void Show(const LineChoice& choice);
  LineSource Source();

  // The setting kept for an adapter under "line/", by the key AdapterKey
  // gives; Recall shows it and is false when none is kept.
  void Remember(QSettings& settings, const QString& adapterKey) const;
  bool Recall(const QSettings& settings, const QString& adapterKey);
  static QString AdapterKey(const QString& name, const QString& serialNumber);

  void SetRunning(bool running);

  // What the adapter made of the line, in the bar's own words, with the
  // driver's words as its details; empty text clears it. A change of the
  // setting clears it too.
  void SetNote(const QString& text, const QString& details = {});
  QString Note() const;
  // "Адаптер даёт 115384 бод вместо 115200.": empty when `made` is `asked`
  // (or unknown, 0).
  static QString MadeRateText(std::uint32_t asked, std::uint32_t made);

  // "250000 8N2, разрыв 1000 мкс, передатчик: авто": the setting on one line.
  static QString Text(const LineChoice& choice);
  static QString DirectionText(protocol::Direction direction);

 signals:
  // The user changed a setting.
  void Changed();

 private:
  QComboBox* baud_;
  QComboBox* framing_;
  QSpinBox* break_;
  QComboBox* direction_;
  QSpinBox* before_;
  QSpinBox* after_;
  // The delays' labelled pairs, shown only under direction control.
  QWidget* delays_[2] = {};
  QLabel* note_;
  void ShowDelays();
  bool filling_ = false;
};

}  // namespace workbench
