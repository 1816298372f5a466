// One start of a window, for the start-up benchmark: "form" starts Form1 as the
// program does (simulated bus, error boxes, refreshes), "bare" an empty Qt
// Widgets window. Either exits as soon as its window has first been painted.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <memory>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "ui/ErrorBoxes.h"
#include "ui/TForm1.h"

namespace {

class QuitOnFirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const bool form = argc > 1 && std::strcmp(argv[1], "form") == 0;
  std::unique_ptr<QWidget> window;
  if (form) {
    d2xx::InstallBackend(sim::MakeDemoBackend());
    D2XXUnit::SetErrorSink(ui::ShowDeviceErrorBox);
    window = std::make_unique<ui::TForm1>();
  } else {
    window = std::make_unique<QWidget>();
    window->move(243, 135);
    window->resize(880, 691);
  }
  QuitOnFirstPaint watcher;
  window->installEventFilter(&watcher);
  window->show();
  const int result = QApplication::exec();
  window.reset();
  d2xx::InstallBackend(nullptr);
  return result;
}
