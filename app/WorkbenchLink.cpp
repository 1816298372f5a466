#include "app/WorkbenchLink.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "exchange/session/AdapterListing.h"
#include "ui/SendCommand.h"
#include "ui/TForm1.h"
#include "workbench/LatencyTimer.h"
#include "workbench/WindowSend.h"

namespace app {

namespace {

workbench::Page PageFor(ui::TForm1::WorkbenchPage page) {
  return page == ui::TForm1::WorkbenchPage::Runner ? workbench::Page::Runner : workbench::Page::Exchanges;
}

}  // namespace

workbench::AdapterLister AdapterListerFor(BusChoice bus) {
  // The listing `list` prints, so the panel and the command line name the
  // same adapters with the same ports and serial numbers.
  return [bus] {
    QList<workbench::AdapterInfo> adapters;
    for (const exchange::AdapterRow& row : exchange::ListAdapters(ListingSourceOf(bus))) {
      adapters.append({QString::fromStdString(row.description), QString::fromStdString(row.port),
                       QString::fromStdString(row.serial)});
    }
    return adapters;
  };
}

workbench::LatencyQuery LatencyQueryFor(BusChoice bus) {
  // The kernel driver's timer is in sysfs, read without opening the port.
  if (bus == BusChoice::SerialPort) return {};
  return workbench::ReadLibraryLatencyTimer;
}

WorkbenchLink::WorkbenchLink(ui::TForm1& form, workbench::WorkbenchSetup setup)
    : form_(form), setup_(std::move(setup)) {
  setup_.exchanges = &exchanges_;
  connect(&form_, &ui::TForm1::WorkbenchRequested, this,
          [this](ui::TForm1::WorkbenchPage page) { Open(PageFor(page)); });
  connect(&form_, &ui::TForm1::SendStarted, this, &WorkbenchLink::SendStarted);
  connect(&form_, &ui::TForm1::SendFinished, this, &WorkbenchLink::SendFinished);
  // The boxes still show as before; the Send's record notes the first.
  previousSink_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) {
    if (sending_) sendFailures_.push_back(box);
    if (previousSink_) previousSink_(box);
  });
}

WorkbenchLink::~WorkbenchLink() {
  sendHold_.Reset();
  window_.reset();
  D2XXUnit::SetErrorSink(std::move(previousSink_));
}

void WorkbenchLink::SendStarted() {
  if (window_) sendHold_ = workbench::TakeLeaseForWindowSend(window_->Lease());
  sending_ = true;
  sendFailures_.clear();
  sendTimeMs_ = QDateTime::currentMSecsSinceEpoch();
}

void WorkbenchLink::SendFinished() {
  sendHold_.Reset();
  sending_ = false;
  // A Send whose driver calls failed read nothing of its own.
  exchanges_.AppendWindowSend(
      workbench::RecordOfWindowSend(sendTimeMs_, std::make_shared<const std::string>(ui::SelectedDevice), sendFailures_),
      sendFailures_.empty() ? ui::ReplyReadUs : ui::ReplyNotRead);
  sendFailures_.clear();
}

workbench::WorkbenchWindow& WorkbenchLink::Window() {
  if (!window_) {
    window_ = std::make_unique<workbench::WorkbenchWindow>(setup_);
    connect(window_.get(), &workbench::WorkbenchWindow::RunActiveChanged, &form_, &ui::TForm1::SetRunActive);
    connect(window_.get(), &workbench::WorkbenchWindow::ExchangeLines, &form_, &ui::TForm1::AppendExchangeLines);
  }
  return *window_;
}

void WorkbenchLink::Place() {
  // The window manager's frame as it framed the main window: the workbench
  // gets the same one.
  const QWindow* handle = form_.windowHandle();
  const QMargins frame = handle && !handle->frameMargins().isNull() ? handle->frameMargins()
                                                                    : workbench::WorkbenchWindow::FrameEstimate();
  QRect mainFrame = form_.frameGeometry();
  QList<QRect> keepClear = form_.KeepClearRects();
  // On a screen too small for both, the main window, where it opened and
  // not where the user put it, makes room: it goes to the screen's corner
  // so the workbench can stand beside its Send and monitor.
  if (!window_->FitsBeside(mainFrame, keepClear, frame) && form_.AtItsOwnPlace() && form_.screen()) {
    const QRect screen = form_.screen()->availableGeometry();
    const QPoint by = screen.topLeft() - mainFrame.topLeft();
    form_.move(screen.topLeft());
    // Where it will be once the window manager has moved it.
    mainFrame.translate(by);
    for (QRect& r : keepClear) r.translate(by);
  }
  window_->PlaceBeside(mainFrame, keepClear, frame);
}

// How long a workbench asked for at start waits for the main window's frame.
constexpr int FrameWaitMs = 2000;

void WorkbenchLink::Open(workbench::Page page, bool activate) {
  workbench::WorkbenchWindow& window = Window();
  if (!placed_) {
    // Until the window manager has framed the main window and it stands
    // where it opens, nothing beside it can be placed: asked that early (a
    // start with --workbench), the workbench waits for it. A platform that
    // frames nothing (offscreen) has no such moment.
    const bool framing = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                         QGuiApplication::platformName() != QLatin1String("minimal");
    if (framing && form_.isVisible() && !form_.OuterFitted() && !frameWaitOver_) {
      if (!waitingForFrame_) {
        waitingForFrame_ = true;
        connect(&form_, &ui::TForm1::OuterFrameFitted, this, [this, page, activate] {
          // After the main window's own move and resize have gone out.
          QTimer::singleShot(0, this, [this, page, activate] { Open(page, activate); });
        }, Qt::SingleShotConnection);
        // A window system that never tells a frame still gets its workbench.
        QTimer::singleShot(FrameWaitMs, this, [this, page, activate] {
          if (placed_) return;
          frameWaitOver_ = true;
          Open(page, activate);
        });
      }
      return;
    }
    placed_ = true;
    Place();
  }
  window.ShowPage(page, activate);
}

}  // namespace app
