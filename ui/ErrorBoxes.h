#pragma once
// The program's two kinds of error box: the application's handler for a text
// that did not convert, and the device layer's box for a failed driver call.
// Both go through replaceable presenters so tests can record them.

#include <QString>
#include <functional>
#include <string_view>

#include "device/D2XXUnit.h"

namespace ui {

struct ApplicationError {
  QString caption;
  QString text;
};

// Shows the box; the default is a modal QMessageBox with the error icon and a
// single OK button. Returns the presenter that was installed before.
using ApplicationErrorPresenter = std::function<void(const ApplicationError&)>;
ApplicationErrorPresenter SetApplicationErrorPresenter(ApplicationErrorPresenter presenter);

// The application's handler: the message (UTF-8) with a full stop added when it
// has none, captioned with the program file's name.
void HandleApplicationError(std::string_view message);

// The program file's name without its folder and extension.
QString ApplicationTitle();
QString WithFullStop(const QString& text);

// The device layer's sink: a modal box titled "Error" with the error icon and
// one OK button, centred on the screen, the OS reason (if any) under the text.
void ShowDeviceErrorBox(const D2XXUnit::ErrorBox& box);

}  // namespace ui
