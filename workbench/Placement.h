#pragma once
// Where the workbench opens: on the screen that holds the main window, wholly,
// and never over the main window's controls (its Send button and monitor).
// Beside the main window where the screen has room; else as wide as it can
// be beside those controls; else where it covers them least.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace workbench {

struct PlacementRequest {
  QRect screen;            // the screen's room for windows
  QRect mainFrame;         // the main window's frame
  QList<QRect> keepClear;  // the controls that must stay in sight, on the screen
  QSize preferred;         // the inside the window would like
  QSize minimum;           // the smallest inside it can lay out in
  QMargins frame;          // the window manager's frame around the inside
};

// The frame the window should have (its inside is that less `frame`).
QRect PlaceWindow(const PlacementRequest& request);

}  // namespace workbench
