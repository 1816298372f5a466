#include "workbench/Placement.h"

#include <algorithm>
#include <vector>

namespace workbench {

namespace {

constexpr int WindowGap = 8;

qint64 Area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }

qint64 Covered(const QRect& frame, const QList<QRect>& rects) {
  qint64 area = 0;
  for (const QRect& r : rects) area += Area(frame.intersected(r));
  return area;
}

// A frame moved and cut to lie within the room, never below its minimum.
QRect Within(QRect frame, const QRect& room, const QSize& minimum) {
  frame.setWidth(std::max(minimum.width(), std::min(frame.width(), room.width())));
  frame.setHeight(std::max(minimum.height(), std::min(frame.height(), room.height())));
  frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())));
  frame.moveTop(std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height())));
  return frame;
}

}  // namespace

QRect PlaceWindow(const PlacementRequest& r) {
  const int extraWidth = r.frame.left() + r.frame.right();
  const int extraHeight = r.frame.top() + r.frame.bottom();
  const QSize minimum(std::min(r.minimum.width() + extraWidth, r.screen.width()),
                      std::min(r.minimum.height() + extraHeight, r.screen.height()));
  const QSize preferred(std::max(minimum.width(), std::min(r.preferred.width() + extraWidth, r.screen.width())),
                        std::max(minimum.height(), std::min(r.preferred.height() + extraHeight, r.screen.height())));
  QRect controls;
  for (const QRect& c : r.keepClear) controls |= c;

  // Edges the window may stand against: the screen's, the main window's and
  // its controls', each with the room from there to the screen's far edge.
  struct Strip {
    int left;
    int right;
  };
  // In the order they are preferred, when two serve as well.
  const int screenRight = r.screen.right() + 1;
  std::vector<Strip> strips;
  if (r.mainFrame.isValid()) {
    strips.push_back({r.mainFrame.right() + 1 + WindowGap, screenRight});
    strips.push_back({r.screen.left(), r.mainFrame.left() - WindowGap});
  }
  if (controls.isValid()) {
    strips.push_back({controls.right() + 1 + WindowGap, screenRight});
    strips.push_back({r.screen.left(), controls.left() - WindowGap});
  }
  strips.push_back({r.screen.left(), screenRight});

  QRect best;
  qint64 bestCovered = 0;
  qint64 bestOverMain = 0;
  const auto consider = [&](const QRect& candidate) {
    const QRect frame = Within(candidate, r.screen, minimum);
    const qint64 covered = Covered(frame, r.keepClear);
    const qint64 overMain = Area(frame.intersected(r.mainFrame));
    // Least over the controls; then the widest; then least over the main window.
    const bool better = best.isNull() || covered < bestCovered ||
                        (covered == bestCovered && (frame.width() > best.width() ||
                                                    (frame.width() == best.width() && overMain < bestOverMain)));
    if (better) {
      best = frame;
      bestCovered = covered;
      bestOverMain = overMain;
    }
  };
  const int top = r.mainFrame.isValid() ? std::max(r.screen.top(), r.mainFrame.top()) : r.screen.top();
  for (const Strip& s : strips) {
    const int room = s.right - s.left;
    if (room < minimum.width()) continue;
    const int width = std::min(preferred.width(), room);
    // Against the strip's near edge: beside what it starts from.
    const bool fromLeft = s.left != r.screen.left();
    const int left = fromLeft ? s.left : s.right - width;
    consider(QRect(left, top, width, preferred.height()));
  }
  // No strip is wide enough: the smallest window where it covers least.
  if (best.isNull() || bestCovered > 0) {
    for (const Strip& s : strips) {
      consider(QRect(s.left, top, minimum.width(), preferred.height()));
      consider(QRect(s.right - minimum.width(), top, minimum.width(), preferred.height()));
    }
  }
  return best;
}

}  // namespace workbench
