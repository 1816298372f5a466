#pragma once
// The window program's answer to a terminate request, a hang-up or Ctrl+C, as
// the command line takes them (app/Console.h): the event loop quits as when
// the window is closed, so that everything goes in order and nothing is left
// behind (the bus page's capture folder). Make it before the application
// object, so that the window system's threads never take the signals.

#include <QCoreApplication>
#include <QMetaObject>

#include "app/Console.h"

namespace app {

class QuitOnInterrupt {
 public:
  QuitOnInterrupt()
      : guard_([] {
          // One that comes before the application object is seen by Interrupted().
          if (QCoreApplication* running = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(running, &QCoreApplication::quit, Qt::QueuedConnection);
          }
        }) {}
  bool Interrupted() const { return guard_.Interrupted(); }

 private:
  InterruptGuard guard_;
};

}  // namespace app
