#pragma once
// The line settings of the adapter bar, a toolbar row of their own: rate,
// character framing, the break before a frame and how the transmitter is
// switched. Every run, scan,
// capture and serve the workbench starts takes its line from here. The bar
// remembers a setting per adapter (by its serial number where the listing
// has one, else by its name) and shows it again when that adapter is chosen.

#include <QString>
#include <QToolBar>
#include <functional>
#include <optional>

#include "protocol/Line.h"

class QComboBox;
class QSettings;
class QSpinBox;

namespace workbench {

// The line a page starts on.
struct LineChoice {
  protocol::LineSetting line = protocol::WindowLine;
  protocol::Direction direction = protocol::Direction::Auto;
  friend bool operator==(const LineChoice&, const LineChoice&) = default;
};

// Asked by a page when it starts: the bar's setting, or nothing with the
// reason in `error` when the bar holds one no adapter takes.
using LineSource = std::function<std::optional<LineChoice>(QString& error)>;

// A source that always gives `choice` (pages on their own, in tests).
LineSource FixedLine(LineChoice choice = {});

class LineBar : public QToolBar {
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

  // "250000 8N2, разрыв 1000 мкс, авто": the setting on one line.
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
  bool filling_ = false;
};

}  // namespace workbench
