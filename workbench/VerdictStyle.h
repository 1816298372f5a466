#pragma once
// How the workbench shows a verdict: a Russian name, a colour and an icon, so
// that no verdict is told by its colour alone.

#include <QColor>
#include <QIcon>
#include <QString>

#include "protocol/Verdict.h"

namespace workbench {

QString VerdictText(protocol::Verdict verdict);
QColor VerdictColor(protocol::Verdict verdict);
QIcon VerdictIcon(protocol::Verdict verdict);

}  // namespace workbench
