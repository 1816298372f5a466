#pragma once
// The detail pane's text: the request and the raw reply of one exchange as a
// hex dump, every byte marked with the field it belongs to (break, echo,
// header, data, checksum, leftovers), by colour and by a named list under the
// dump, so no field is told by its colour alone.

#include <QString>

#include "workbench/RecordStore.h"

namespace workbench {

// Rich text (HTML) for a QTextBrowser.
QString DetailHtml(const RecordStore::View& view);

}  // namespace workbench
