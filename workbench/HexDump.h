#pragma once
// The detail pane's text: the request and the raw reply of one exchange as a
// hex dump, every byte marked with the field it belongs to (break, echo,
// header, data, checksum, leftovers), by colour and by a named list under the
// dump, so no field is told by its colour alone.

#include <QString>
#include <cstdint>
#include <span>

#include "workbench/RecordStore.h"

namespace workbench {

// Rich text (HTML) for a QTextBrowser.
QString DetailHtml(const RecordStore::View& view);

// One frame or noise run heard on a bus, as the same dump: a frame's header,
// data and checksum marked (a partial one as such), noise as bytes of no
// frame; `title` stands above it.
QString HeardBytesHtml(std::span<const std::uint8_t> bytes, bool frame, bool partial, const QString& title);

}  // namespace workbench
