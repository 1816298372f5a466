// One start of a window, for the start-up benchmark: "form" starts Form1 as the
// program does (simulated bus, error boxes, refreshes), "bare" an empty Qt
// Widgets window; either exits as soon as its window has first been painted.
// "serial" and "simulated" start Form1 on the serial-port backend (the
// system's port listing) or the simulated bus, and exit once the window has
// been painted and activated, so both device-box refreshes are in.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <memory>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "sim/DemoBus.h"
#include "ui/ErrorBoxes.h"
#include "ui/TForm1.h"

namespace {

class QuitOnFirstPaint : public QObject {
 public:
  explicit QuitOnFirstPaint(bool untilActive) : activated_(!untilActive) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    painted_ = painted_ || event->type() == QEvent::Paint;
    activated_ = activated_ || event->type() == QEvent::WindowActivate;
    if (painted_ && activated_ && !done_) {
      done_ = true;
      // After the event's own handling: the activation's refresh runs first.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool painted_ = false;
  bool activated_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  const char* mode = argc > 1 ? argv[1] : "bare";
  const bool serial = std::strcmp(mode, "serial") == 0;
  const bool untilActive = serial || std::strcmp(mode, "simulated") == 0;
  const bool program = untilActive || std::strcmp(mode, "form") == 0;
  // As the program does: the backend first, then the window system.
  std::unique_ptr<d2xx::Backend> backend;
  if (program) backend = serial ? d2xx::MakeSerialPortBackend() : sim::MakeDemoBackend();
  QApplication application(argc, argv);
  std::unique_ptr<QWidget> window;
  if (program) {
    d2xx::InstallBackend(std::move(backend));
    D2XXUnit::SetErrorSink(ui::ShowDeviceErrorBox);
    window = std::make_unique<ui::TForm1>();
  } else {
    window = std::make_unique<QWidget>();
    window->move(243, 135);
    window->resize(880, 691);
  }
  QuitOnFirstPaint watcher(untilActive);
  window->installEventFilter(&watcher);
  window->show();
  const int result = QApplication::exec();
  window.reset();
  d2xx::InstallBackend(nullptr);
  return result;
}
