// Pictures of the window for the documentation: Form1 on the simulated bus as
// it starts, and after one Send to device 1. Usage: rs485-window-shot DIR

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "ui/DeviceComboBox.h"
#include "ui/MaskEdit.h"
#include "ui/TForm1.h"

namespace {

bool Save(QWidget& window, const QDir& dir, const char* name) {
  QApplication::processEvents();
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  d2xx::InstallBackend(sim::MakeDemoBackend());
  // A picture has no use for an error box; say it on the terminal instead.
  D2XXUnit::SetErrorSink(nullptr);

  ui::TForm1 form;
  form.show();
  if (!Save(form, dir, "window-start.png")) return 1;

  form.ComboBox1->setEditText(QString::fromLatin1(sim::DemoAdapterA));
  form.WriteHeaderText(ui::HeaderField::Destination, "001");
  form.WriteHeaderText(ui::HeaderField::Source, "002");
  form.WriteHeaderText(ui::HeaderField::Command, "003");
  form.WriteHeaderText(ui::HeaderField::Extension, "04660");
  form.Memo1->setPlainText(QStringLiteral("01 02 0A "));
  form.Button1->click();
  form.Button1->click();
  const bool saved = Save(form, dir, "window-after-send.png");
  d2xx::InstallBackend(nullptr);
  return saved ? 0 : 1;
}
