#pragma once
// A window on the offscreen platform over a simulated bus, with recorders in
// place of the program's message boxes and of the field's refusal beep.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/SimBackend.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestApplication.h"
#include "ui/ErrorBoxes.h"
#include "ui/MaskEdit.h"
#include "ui/MonitorBox.h"
#include "ui/TForm1.h"

QT_BEGIN_NAMESPACE
// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (const QString& s : l) *os << '"' << s.toStdString() << "\" ";
  *os << '}';
}
QT_END_NAMESPACE

namespace uitest {

inline QApplication& Application() { return testsupport::TheApplication<QApplication>("ui_window_tests"); }

// Types any text, one key per character (QTest's own helper takes Latin-1 only).
inline void TypeText(QWidget* w, const QString& text) {
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Every line of a plain-text box.
inline QStringList Lines(const QPlainTextEdit& box) {
  QStringList lines;
  if (box.document()->isEmpty()) return lines;
  for (QTextBlock b = box.document()->firstBlock(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// Every line of the monitor box, read the same way.
inline QStringList Lines(const ui::MonitorBox& box) {
  QStringList lines;
  if (box.Text().IsEmpty()) return lines;
  for (qint64 i = 0; i < box.Text().LineCount(); ++i) lines << box.Text().Line(i);
  return lines;
}

class WindowTest : public ::testing::Test {
 protected:
  static constexpr const char* AdapterA = "RS485 Simulator A";
  static constexpr const char* AdapterB = "RS485 Simulator B";

  void SetUp() override {
    Application();
    auto backend = std::make_unique<sim::SimBackend>();
    bus = backend.get();
    AddAdapters(*bus);
    d2xx::InstallBackend(std::move(backend));
    previousPresenter =
        ui::SetApplicationErrorPresenter([this](const ui::ApplicationError& e) { applicationBoxes.push_back(e); });
    previousBeeper = ui::MaskEdit::SetBeeper([this] { ++beeps; });
  }

  void TearDown() override {
    form.reset();
    ui::MaskEdit::SetBeeper(std::move(previousBeeper));
    ui::SetApplicationErrorPresenter(std::move(previousPresenter));
    d2xx::InstallBackend(nullptr);
  }

  // The adapters of the bus the window starts on.
  virtual void AddAdapters(sim::SimBackend& backend) {
    backend.AddAdapter(AdapterA, {1, 2, 3});
    backend.AddAdapter(AdapterB);
  }

  void Create() { form = std::make_unique<ui::TForm1>(); }

  // Creates, shows and activates the window, as the program starts it.
  void Start() {
    Create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  int CallsOf(sim::Op op) const {
    int n = 0;
    for (const sim::Call& c : bus->Calls()) n += c.op == op;
    return n;
  }

  std::vector<std::string> DeviceBoxTexts() const { return deviceBoxRecorder.Texts(); }

  // The bytes the last open asked for.
  std::string LastOpened() const {
    std::string bytes = "<no open>";
    for (const sim::Call& c : bus->Calls()) {
      if (c.op == sim::Op::OpenByDescription) bytes = c.bytes;
    }
    return bytes;
  }

  QWidget* Focused() const { return QApplication::focusWidget(); }

  sim::SimBackend* bus = nullptr;
  std::unique_ptr<ui::TForm1> form;
  testsupport::BoxRecorder deviceBoxRecorder;
  const std::vector<D2XXUnit::ErrorBox>& deviceBoxes = deviceBoxRecorder.Boxes();
  std::vector<ui::ApplicationError> applicationBoxes;
  int beeps = 0;

 private:
  ui::ApplicationErrorPresenter previousPresenter;
  ui::MaskEdit::Beeper previousBeeper;
};

}  // namespace uitest
