#pragma once
// Latency of the current run, drawn: latency over the exchanges and a
// histogram. Samples are only collected as they come; the charts are redrawn
// a few times a second at most, so a run at full speed costs no drawing per
// exchange.

#include <QWidget>
#include <optional>
#include <vector>

class QChart;
class QLineSeries;
class QAreaSeries;
class QBoxLayout;
class QValueAxis;
class QTimer;

namespace workbench {

// An axis from 0 that ends on a round number, ticked in steps of 1, 2 or 5
// times a power of ten, with as many decimals as the step needs.
struct AxisScale {
  double max;
  double step;
  int decimals;
};
AxisScale RoundScale(double highest, int mostTicks = 6);

class LatencyPlots : public QWidget {
  Q_OBJECT

 public:
  explicit LatencyPlots(QWidget* parent = nullptr);

  // Forgets the samples (a new run starts).
  void Clear();
  // One exchange: microseconds from the end of the write to the first reply
  // byte and to the complete reply; nothing where it was not seen.
  void AddSample(std::optional<std::int64_t> firstByteUs, std::optional<std::int64_t> completeUs);

  std::size_t SampleCount() const { return exchanges_; }
  // How often the charts were drawn since the window started.
  int RedrawCount() const { return redraws_; }

  // Draws now if anything changed since the last drawing.
  void Redraw();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QBoxLayout* layout_;
  std::size_t exchanges_ = 0;
  // (exchange number, milliseconds) of the exchanges that saw a reply.
  std::vector<std::pair<std::uint32_t, float>> firstByte_;
  std::vector<std::pair<std::uint32_t, float>> complete_;
  bool dirty_ = false;
  int redraws_ = 0;

  QLineSeries* firstSeries_;
  QLineSeries* completeSeries_;
  QValueAxis* timeX_;
  QValueAxis* timeY_;
  QLineSeries* histogramUpper_;
  QAreaSeries* histogram_;
  QValueAxis* histogramX_;
  QValueAxis* histogramY_;
  QTimer* redrawTimer_;
};

}  // namespace workbench
