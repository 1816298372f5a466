#pragma once
// How the workbench shows a verdict: a Russian name, a colour and an icon, so
// that no verdict is told by its colour alone; and what a listener heard.

#include <QColor>
#include <QIcon>
#include <QString>

#include "protocol/FrameSplitter.h"
#include "protocol/Verdict.h"

namespace workbench {

QString VerdictText(protocol::Verdict verdict);
QColor VerdictColor(protocol::Verdict verdict);
QIcon VerdictIcon(protocol::Verdict verdict);

// What a listener heard, in the window's words: a frame's verdict, noise or
// a break, and the marks the driver put on it ("кадр верный, после
// разрыва"). The records keep their own names for scripts.
QString HeardText(const protocol::SplitEvent& event);

}  // namespace workbench
