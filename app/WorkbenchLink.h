#pragma once
// Wires the main window and the workbench. Neither window includes the other:
// the main window asks for the workbench and reports its Sends; the workbench
// hands each run exchange's monitor lines back and says when a run owns the
// adapter. The workbench window is made on first use, so start-up does not pay
// for it.

#include <QObject>
#include <QSettings>
#include <memory>

#include "app/StartOptions.h"
#include "workbench/Adapters.h"
#include "workbench/WorkbenchWindow.h"

namespace ui {
class TForm1;
}

namespace app {

// The adapters the panel lists for the bus the program runs on.
workbench::AdapterLister AdapterListerFor(BusChoice bus);

class WorkbenchLink : public QObject {
  Q_OBJECT

 public:
  // `settings` may be null (nothing is kept); it must outlive the link.
  WorkbenchLink(ui::TForm1& form, workbench::WorkbenchSetup setup);
  ~WorkbenchLink() override;

  // Opens the workbench on a page, making it first if need be.
  void Open(workbench::Page page, bool activate = true);

  // The workbench window, made if need be.
  workbench::WorkbenchWindow& Window();
  bool HasWindow() const { return window_ != nullptr; }

 private:
  ui::TForm1& form_;
  workbench::WorkbenchSetup setup_;
  std::unique_ptr<workbench::WorkbenchWindow> window_;
};

}  // namespace app
