#pragma once
// The workbench's file dialogs, in the window's language whatever the
// system's locale: Qt's own dialog (a desktop's native one speaks the
// system's language), its texts from Qt's translations and its dates and
// sizes written in the window's locale. Same arguments and results as
// QFileDialog's getOpenFileName and getSaveFileName.

#include <QString>

class QFileDialog;
class QWidget;

namespace workbench {

// Makes a dialog one of the window's language.
void InWindowLanguage(QFileDialog& dialog);

QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                     QString* chosenFilter = nullptr);

}  // namespace workbench
