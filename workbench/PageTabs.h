#pragma once
// The workbench's pages as tabs. Where the tabs do not fit side by side (the
// window beside the main one on a laptop screen) the bar takes the room from
// the space around each title, never from a title, so every tab stays in
// sight without the bar's scroll arrows; only a narrower window scrolls them.

#include <QTabWidget>

namespace workbench {

class PageTabs : public QTabWidget {
  Q_OBJECT

 public:
  explicit PageTabs(QWidget* parent = nullptr);
};

}  // namespace workbench
