#include "workbench/LatencyPlots.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QBoxLayout>
#include <QResizeEvent>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace workbench {

namespace {

// Four drawings a second keep up with the eye, not with the bus.
constexpr int RedrawIntervalMs = 250;
// More points than this are folded into the minimum and maximum of a span of
// exchanges, so a long run draws as fast as a short one.
constexpr std::size_t MaxPlotPoints = 1600;
constexpr int HistogramBins = 40;
constexpr double UsPerMs = 1000.0;
// The charts stand side by side, sharing the width 3 to 2, from this width
// on: the histogram's title and its axis title then fit its share.
constexpr int SideBySideWidth = 900;
constexpr int TimeChartShare = 3;
constexpr int HistogramShare = 2;
constexpr int MinimumChartHeight = 180;

// Reduces the samples to at most MaxPlotPoints while keeping the peaks, which plain skipping of
// samples would lose.
QList<QPointF> Decimated(const std::vector<std::pair<std::uint32_t, float>>& samples) {
  QList<QPointF> points;
  if (samples.size() <= MaxPlotPoints) {
    points.reserve(static_cast<qsizetype>(samples.size()));
    for (const auto& [x, y] : samples) points.append(QPointF(x, y));
    return points;
  }
  // A span gives two points, its lowest and its highest, so half as many spans keep to the limit.
  // With 8000 samples there are 800 spans of 10 and 1600 points.
  const std::size_t spans = MaxPlotPoints / 2;
  points.reserve(static_cast<qsizetype>(MaxPlotPoints));
  for (std::size_t s = 0; s < spans; ++s) {
    // Both borders come from the same formula, so one span ends where the next begins, and the
    // remainder of the division is spread over the spans.
    const std::size_t begin = samples.size() * s / spans;
    const std::size_t end = samples.size() * (s + 1) / spans;
    if (begin == end) continue;
    auto [low, high] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                           samples.begin() + static_cast<std::ptrdiff_t>(end),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
    // In exchange order, so the line does not run backwards.
    if (low->first > high->first) std::swap(low, high);
    points.append(QPointF(low->first, low->second));
    points.append(QPointF(high->first, high->second));
  }
  return points;
}

QChartView* MakeView(QChart* chart, const QString& name, QWidget* parent) {
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing, false);
  view->setAccessibleName(name);
  view->setMinimumHeight(MinimumChartHeight);
  // The view asks for the size it last had: as tall as it was when the charts
  // stood side by side. The layout shares the page out instead.
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  return view;
}

}  // namespace

LatencyPlots::LatencyPlots(QWidget* parent) : QWidget(parent) {
  auto* timeChart = new QChart;
  timeChart->setTitle(tr("Задержка ответа по обменам"));
  firstSeries_ = new QLineSeries;
  firstSeries_->setName(tr("первый байт, мс"));
  completeSeries_ = new QLineSeries;
  completeSeries_->setName(tr("ответ целиком, мс"));
  timeChart->addSeries(firstSeries_);
  timeChart->addSeries(completeSeries_);
  timeX_ = new QValueAxis;
  timeX_->setTitleText(tr("обмен"));
  timeX_->setLabelFormat(QStringLiteral("%d"));
  timeY_ = new QValueAxis;
  timeY_->setTitleText(tr("задержка, мс"));
  timeChart->addAxis(timeX_, Qt::AlignBottom);
  timeChart->addAxis(timeY_, Qt::AlignLeft);
  for (QLineSeries* series : {firstSeries_, completeSeries_}) {
    series->attachAxis(timeX_);
    series->attachAxis(timeY_);
  }

  auto* histogramChart = new QChart;
  histogramChart->setTitle(tr("Распределение задержки (ответ целиком)"));
  // The area series draws its upper line but does not own it: the line is
  // the area's child, so it goes after the area is done with it.
  histogram_ = new QAreaSeries;
  histogramUpper_ = new QLineSeries(histogram_);
  histogram_->setUpperSeries(histogramUpper_);
  histogram_->setName(tr("обменов"));
  histogramChart->addSeries(histogram_);
  histogramX_ = new QValueAxis;
  histogramX_->setTitleText(tr("задержка ответа целиком, мс"));
  histogramY_ = new QValueAxis;
  histogramY_->setTitleText(tr("обменов"));
  histogramY_->setLabelFormat(QStringLiteral("%d"));
  histogramChart->addAxis(histogramX_, Qt::AlignBottom);
  histogramChart->addAxis(histogramY_, Qt::AlignLeft);
  histogram_->attachAxis(histogramX_);
  histogram_->attachAxis(histogramY_);

  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->addWidget(MakeView(timeChart, tr("График задержки"), this), TimeChartShare);
  layout_->addWidget(MakeView(histogramChart, tr("Гистограмма задержки"), this), HistogramShare);

  redrawTimer_ = new QTimer(this);
  redrawTimer_->setInterval(RedrawIntervalMs);
  connect(redrawTimer_, &QTimer::timeout, this, &LatencyPlots::Redraw);
  redrawTimer_->start();
  Redraw();
}

void LatencyPlots::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Side by side the charts' titles and legends need this much; narrower,
  // one above the other, each the page's whole width.
  const bool sideBySide = width() >= SideBySideWidth;
  layout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  layout_->setStretch(0, sideBySide ? TimeChartShare : 1);
  layout_->setStretch(1, sideBySide ? HistogramShare : 1);
}

// Numbering starts again at 1 with the next sample. The charts keep the old lines until the next
// redraw, and the draw count goes on.
void LatencyPlots::Clear() {
  exchanges_ = 0;
  firstByte_.clear();
  complete_.clear();
  dirty_ = true;
}

void LatencyPlots::AddSample(std::optional<std::int64_t> firstByteUs, std::optional<std::int64_t> completeUs) {
  // An exchange without a reply still takes a number, so it shows as a gap along the axis and
  // counts in SampleCount.
  const auto n = static_cast<std::uint32_t>(++exchanges_);
  if (firstByteUs) firstByte_.emplace_back(n, static_cast<float>(static_cast<double>(*firstByteUs) / UsPerMs));
  if (completeUs) complete_.emplace_back(n, static_cast<float>(static_cast<double>(*completeUs) / UsPerMs));
  dirty_ = true;
}

// Works from the finest step that fits the tick count. For 7.3 and 6 ticks the rough step is 7.3 /
// 5 = 1.46, the next of 1, 2, 5 and 10 is 2, and the axis ends at 8 with no decimals.
AxisScale RoundScale(double highest, int mostTicks) {
  // Written as a negated comparison so that a NaN is caught as well; log10 below needs a positive,
  // finite value.
  if (!(highest > 0.0) || !std::isfinite(highest)) highest = 1.0;
  const double rough = highest / std::max(1, mostTicks - 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= rough) break;
  }
  // The small allowances absorb rounding: a quotient a hair above a whole number must not add a
  // step to the axis, and a logarithm a hair below one must not add a decimal. A step of 0.1 gives
  // one decimal.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return {std::ceil(highest / step - 1e-9) * step, step, decimals};
}

namespace {

// Counts (exchanges) are ticked in whole steps.
void Scale(QValueAxis& axis, double highest, bool counts = false) {
  AxisScale scale = RoundScale(highest);
  // A single exchange in the tallest bin arrives here as 1.05, for which RoundScale picks steps of
  // 0.5; this turns it into an axis to 2 in steps of 1.
  if (counts && scale.step < 1.0) scale = {std::max(1.0, std::ceil(highest)), 1.0, 0};
  // Fixed ticks while range and step change: a grown range with the old,
  // small step would lay out one tick per step of it first.
  axis.setTickType(QValueAxis::TicksFixed);
  axis.setRange(0, scale.max);
  axis.setTickAnchor(0);
  axis.setTickInterval(scale.step);
  axis.setTickType(QValueAxis::TicksDynamic);
  axis.setLabelFormat(QStringLiteral("%.%1f").arg(scale.decimals));
}

}  // namespace

void LatencyPlots::Redraw() {
  // Nothing new since the last drawing, so an idle window costs one test per tick.
  if (!dirty_ && redraws_ > 0) return;
  dirty_ = false;
  ++redraws_;
  firstSeries_->replace(Decimated(firstByte_));
  completeSeries_->replace(Decimated(complete_));

  // The latency axis covers at least one millisecond, so very short or missing replies do not blow
  // it up to a tiny range.
  float highest = 1.0f;
  // References are used so that the two sample vectors are not copied on each drawing.
  for (const auto& samples : {std::cref(firstByte_), std::cref(complete_)}) {
    for (const auto& sample : samples.get()) highest = std::max(highest, sample.second);
  }
  Scale(*timeX_, std::max<double>(1.0, static_cast<double>(exchanges_)), true);
  Scale(*timeY_, highest * 1.05);

  // Bins from 0 to a round number past the longest complete reply.
  float longest = 0.0f;
  for (const auto& sample : complete_) longest = std::max(longest, sample.second);
  // The slight stretch keeps the longest reply below the end of the range, and the lower bound
  // keeps the bin width above zero when there are no samples.
  const AxisScale span = RoundScale(std::max(0.001, static_cast<double>(longest) * 1.0001));
  const double width = span.max / HistogramBins;
  std::vector<int> bins(HistogramBins, 0);
  for (const auto& sample : complete_) {
    // With a longest reply of 7.3 ms the range is 8 and a bin is 0.2 wide, so that reply falls
    // into bin 36. The clamp below catches a value that rounding puts on the upper edge.
    const auto bin = static_cast<std::size_t>(static_cast<double>(sample.second) / width);
    ++bins[std::min<std::size_t>(bin, HistogramBins - 1)];
  }
  QList<QPointF> steps;
  steps.reserve(HistogramBins * 2);
  int tallest = 1;
  for (int b = 0; b < HistogramBins; ++b) {
    // Two points at the same height draw the flat top of a bin; the next bin starts at the same x,
    // which gives the upright edge between them.
    steps.append(QPointF(b * width, bins[b]));
    steps.append(QPointF((b + 1) * width, bins[b]));
    tallest = std::max(tallest, bins[b]);
  }
  histogramUpper_->replace(steps);
  Scale(*histogramX_, span.max);
  Scale(*histogramY_, tallest * 1.05, true);
}

}  // namespace workbench
