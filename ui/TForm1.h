#pragma once
// The program's one window, Form1: the device box, the five header fields with
// their previews, the data box, the Send button and the monitor.

#include <QList>
#include <QRect>
#include <QWidget>
#include <string>

#include "device/iotst.h"
#include "ui/SendCommand.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class DeviceComboBox;
class MaskEdit;
class MonitorBox;

// The descriptions found by the last device box refresh.
extern iotst::DeviceSlots DeviceList;

class TForm1 : public QWidget, public SendForm {
  Q_OBJECT

 public:
  // Creates the window with its layout and runs the device box refresh, so it
  // first shows with an empty device box listing the attached adapters.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, under their layout names.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  MaskEdit* MaskEdit1;
  MaskEdit* MaskEdit2;
  MaskEdit* MaskEdit3;
  MaskEdit* MaskEdit4;
  MaskEdit* MaskEdit5;
  QPlainTextEdit* Memo1;
  MonitorBox* Memo2;
  QPushButton* Button1;
  DeviceComboBox* ComboBox1;

  // Event handlers.
  void Button1Click();
  void ComboBox1DropDown();
  void ComboBox1Change();
  void MaskEdit1Change();
  void MaskEdit2Change();
  void MaskEdit4Change();
  void MaskEdit5Change();

  // Rebuilds the device box from a fresh device list; leaves its text empty.
  void RefreshDeviceBox();

  // The workbench beside the window. The window only asks for it and reports
  // its Sends; the program wires the two (neither window knows the other).
  enum class WorkbenchPage { Exchanges, Runner };
  // While a run owns the adapter, Send is off and its tooltip says why.
  void SetRunActive(bool active, const QString& reason);
  // One exchange of a run: its two monitor lines, as a Send appends them.
  void AppendExchangeLines(const std::string& sent, const std::string& reply);
  // Where Send and the monitor stand on the screen: what another window
  // must leave in sight.
  QList<QRect> KeepClearRects() const;
  // Whether the window stands where it opened, not where the user moved it.
  bool AtItsOwnPlace() const;
  // Whether the outer frame is known and fitted (OuterFrameFitted has come).
  bool OuterFitted() const { return outerFitted_; }

  // SendForm over the controls.
  std::string DeviceText() override;
  std::string HeaderText(HeaderField field) override;
  void WriteHeaderText(HeaderField field, const std::string& text) override;
  std::string DataText() override;
  void AppendMonitorLine(const std::string& line) override;

 signals:
  // Before every Send, and after every one that put its frame on the line
  // and logged the reply.
  void SendStarted();
  void SendFinished();
  // F2 (the exchange table), F3 (the runner).
  void WorkbenchRequested(ui::TForm1::WorkbenchPage page);
  // The window manager's frame is known and the window has its outer size
  // and place: what stands beside it can be placed now.
  void OuterFrameFitted();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void AttachHandlers();
  // Sizes the window so that its outer frame is the layout's, once the frame is known.
  void FitOuterFrame();
  MaskEdit* Field(HeaderField field) const;
  void FieldChange(HeaderField field, QLabel& preview, std::string (*previewText)(int));

  bool activated_ = false;
  bool outerFitted_ = false;
};

}  // namespace ui
