// A window program of the test's own: the bus page capturing on the simulated
// bus, ended as the real window is (app/QuitOnInterrupt.h). It prints its
// capture file's path once the capture runs, then waits for a signal.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/QuitOnInterrupt.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "workbench/BusPage.h"

int main(int argc, char** argv) {
  const app::QuitOnInterrupt interrupts;
  QApplication application(argc, argv);
  if (interrupts.Interrupted()) return 0;
  d2xx::InstallBackend(sim::MakeDemoBackend());
  int status = 0;
  {
    workbench::BusPage page([] { return QString::fromLatin1(sim::DemoAdapterA); });
    if (!page.Start()) return 1;
    std::printf("%s\n", qPrintable(page.CaptureFile()));
    std::fflush(stdout);
    status = QApplication::exec();
  }
  d2xx::InstallBackend(nullptr);
  return status;
}
