#include "workbench/PageTabs.h"

#include <QApplication>
#include <QProxyStyle>
#include <QTabBar>
#include <algorithm>

namespace workbench {

namespace {

// Below this the titles would all but touch; the bar scrolls instead.
constexpr int LeastTitleSpace = 8;

class PageTabBar : public QTabBar {
 public:
  explicit PageTabBar(QWidget* parent);

  // The space beside each title at the bar's width: the style's own where
  // there is room, less where there is not.
  int TitleSpace() const {
    const int own = OwnSpace();
    if (measuring_ || count() == 0) return own;
    const int room = width();
    const int wanted = sizeHint().width();
    if (room <= 0 || wanted <= room) return own;
    // Each tab gives up the same share of what is missing.
    const int cut = (wanted - room + count() - 1) / count();
    return std::max(LeastTitleSpace, own - cut);
  }

  // Every tab at the style's own space: what the bar would like to be, so
  // it is given its whole width back when the window grows.
  QSize sizeHint() const override {
    if (count() == 0) return QTabBar::sizeHint();
    const bool was = measuring_;
    measuring_ = true;
    QSize all(0, 0);
    for (int i = 0; i < count(); ++i) {
      const QSize tab = tabSizeHint(i);
      all = QSize(all.width() + tab.width(), std::max(all.height(), tab.height()));
    }
    measuring_ = was;
    return all;
  }

 private:
  // The application style's own space.
  int OwnSpace() const;

  // Set while the tabs are measured at the style's own space.
  mutable bool measuring_ = false;
};

// The application's style, with the space around a tab's title that its bar
// has room for: the size the bar gives a tab and the room the style draws its
// title in agree, so the title is never cut.
class TitleSpaceStyle : public QProxyStyle {
 public:
  TitleSpaceStyle() : QProxyStyle(QApplication::style()->name()) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) {
      if (const auto* bar = dynamic_cast<const PageTabBar*>(widget)) return bar->TitleSpace();
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

PageTabBar::PageTabBar(QWidget* parent) : QTabBar(parent) {
  auto* style = new TitleSpaceStyle;
  style->setParent(this);
  setStyle(style);
  setElideMode(Qt::ElideNone);
}

int PageTabBar::OwnSpace() const { return QApplication::style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, this); }

}  // namespace

PageTabs::PageTabs(QWidget* parent) : QTabWidget(parent) { setTabBar(new PageTabBar(this)); }

}  // namespace workbench
