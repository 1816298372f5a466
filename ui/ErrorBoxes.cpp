/*
 * Shows errors in modal boxes. Application errors are turned into a caption and a text and go
 * through one replaceable presenter, while device errors build their box directly.
 */
#include "ui/ErrorBoxes.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <utility>

namespace ui {
namespace {

void ShowApplicationErrorBox(const ApplicationError& error) {
  QMessageBox box(QMessageBox::Critical, error.caption, error.text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

// Created on first use, so it is ready even for a caller that runs during static initialisation.
ApplicationErrorPresenter& Presenter() {
  static ApplicationErrorPresenter presenter = ShowApplicationErrorBox;
  return presenter;
}

}  // namespace

ApplicationErrorPresenter SetApplicationErrorPresenter(ApplicationErrorPresenter presenter) {
  // Calling an empty std::function throws, so an empty presenter restores the default box.
  if (!presenter) presenter = ShowApplicationErrorBox;
  return std::exchange(Presenter(), std::move(presenter));
}

// Only the last extension goes: "tool.v2.exe" gives "tool.v2".
QString ApplicationTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

QString WithFullStop(const QString& text) { return text.endsWith(u'.') ? text : text + u'.'; }

void HandleApplicationError(std::string_view message) {
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  Presenter()({ApplicationTitle(), WithFullStop(text)});
}

void ShowDeviceErrorBox(const D2XXUnit::ErrorBox& error) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                  QString::fromUtf8(error.text.data(), static_cast<qsizetype>(error.text.size())), QMessageBox::Ok);
  if (!error.detail.empty()) {
    box.setInformativeText(QString::fromUtf8(error.detail.data(), static_cast<qsizetype>(error.detail.size())));
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The box needs its final size before centring, because the move subtracts half of it.
    box.adjustSize();
    box.move(screen->availableGeometry().center() - box.rect().center());
  }
  box.exec();
}

}  // namespace ui
