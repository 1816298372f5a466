#pragma once
// A device table opened on the devices page, as the page reads it: off the
// window's thread, the page telling when it has it.

#include <QSignalSpy>
#include <QString>

#include "workbench/DevicesPage.h"

namespace workbenchtest {

// Long enough for any table these tests read.
inline constexpr int TableReadWaitMs = 30'000;

// Opens the table and waits until the page has read it: whether it has it.
inline bool OpenedTable(workbench::DevicesPage& page, const QString& path) {
  QSignalSpy read(&page, &workbench::DevicesPage::TableRead);
  if (!page.OpenTable(path)) return false;
  if (read.isEmpty() && !read.wait(TableReadWaitMs)) return false;
  return read.takeFirst().at(0).toBool();
}

}  // namespace workbenchtest
