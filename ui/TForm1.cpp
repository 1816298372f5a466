#include "ui/TForm1.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>
#include <exception>
#include <new>
#include <string>

#include "protocol/HexText.h"
#include "protocol/InputError.h"
#include "ui/DeviceComboBox.h"
#include "ui/ErrorBoxes.h"
#include "ui/MaskEdit.h"
#include "ui/MonitorBox.h"
#include "ui/WindowFonts.h"

namespace ui {

iotst::DeviceSlots DeviceList;

namespace {

// Window placement: the outer frame's top-left corner and size.
constexpr QPoint WindowPosition(243, 135);
constexpr QSize WindowOuterSize(880, 691);

constexpr int BytePositions = 3;
constexpr int WordPositions = 5;
constexpr int DeviceBoxRows = 8;

const std::string SendStoppedText = "The Send was stopped: ";

// Labels size to their caption, as the layout's do; a wider face or a longer
// preview must not cut it.
void FitCaption(QLabel& label) {
  const int needed = label.sizeHint().width();
  if (needed > label.width()) label.resize(needed, label.height());
}

void SetCaption(QLabel& label, const QString& caption) {
  label.setText(caption);
  FitCaption(label);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const QRect& place, const QFont& font) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(place);
  FitCaption(*label);
  return label;
}

MaskEdit* MakeField(QWidget* parent, const char* name, int positions, const QRect& place, const QFont& font) {
  auto* field = new MaskEdit(positions, parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setFont(font);
  field->setGeometry(place);
  return field;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QRect& place, const QFont& font) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setFont(font);
  memo->setGeometry(place);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  return memo;
}

std::string ToBytes(const QString& text) { return text.toStdString(); }

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(tr("Программа мониторинга RS485"));
  setFont(WindowFont(DefaultFontPixels, false));
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  move(WindowPosition);
  resize(WindowOuterSize);

  CreateControls();
  AttachHandlers();

  MaskEdit1->setFocus();
  MaskEdit1->selectAll();

  // OnCreate.
  ComboBox1DropDown();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  const QFont large = WindowFont(LargeFontPixels, true);
  const QFont small = WindowFont(SmallFontPixels, true);

  // Created in tab order, so the focus chain follows the layout's.
  MaskEdit1 = MakeField(this, "MaskEdit1", BytePositions, {8, 104, 114, 32}, large);
  Memo1 = MakeMemo(this, "Memo1", {8, 200, 849, 97}, large);
  // The monitor grows for the whole run: a box of its own keeps its lines
  // compactly and lays out only those in view.
  Memo2 = new MonitorBox(this);
  Memo2->setObjectName(QStringLiteral("Memo2"));
  Memo2->setFont(WindowFont(MonitorFontPixels, true));
  Memo2->setGeometry(8, 328, 849, 321);
  MaskEdit2 = MakeField(this, "MaskEdit2", BytePositions, {136, 104, 118, 32}, large);
  MaskEdit3 = MakeField(this, "MaskEdit3", BytePositions, {264, 104, 118, 32}, large);
  MaskEdit4 = MakeField(this, "MaskEdit4", BytePositions, {392, 104, 118, 32}, large);
  MaskEdit5 = MakeField(this, "MaskEdit5", WordPositions, {520, 104, 118, 32}, large);

  Button1 = new QPushButton(tr("Отправить"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setFont(large);
  Button1->setGeometry(672, 88, 153, 49);
  Button1->setAutoDefault(false);
  Button1->setDefault(false);

  ComboBox1 = new DeviceComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setFont(large);
  ComboBox1->setGeometry(8, 24, 337, 32);
  ComboBox1->setMaxVisibleItems(DeviceBoxRows);
  ComboBox1->setEditText(tr("Выбрать FT232RL"));

  QWidget* chain[] = {MaskEdit1, Memo1, Memo2, MaskEdit2, MaskEdit3, MaskEdit4, MaskEdit5, Button1, ComboBox1};
  for (std::size_t i = 1; i < std::size(chain); ++i) setTabOrder(chain[i - 1], chain[i]);

  Label2 = MakeLabel(this, "Label2", tr("Кому"), {8, 72, 50, 24}, large);
  Label1 = MakeLabel(this, "Label1", tr("Кто"), {136, 72, 37, 24}, large);
  Label3 = MakeLabel(this, "Label3", tr("Транзакция"), {264, 72, 116, 24}, large);
  Label4 = MakeLabel(this, "Label4", tr("Команда"), {392, 72, 87, 24}, large);
  Label5 = MakeLabel(this, "Label5", tr("Расширение"), {520, 72, 123, 24}, large);
  Label6 = MakeLabel(this, "Label6",
                     tr("Данные HEX формат через пробел,последнее значение с пробелом на конце"),
                     {8, 168, 774, 24}, large);
  Label7 = MakeLabel(this, "Label7", tr("Монитор"), {8, 304, 89, 24}, large);
  Label8 = MakeLabel(this, "Label8", QStringLiteral("000"), {8, 144, 25, 16}, small);
  Label9 = MakeLabel(this, "Label9", QStringLiteral("000"), {136, 144, 25, 16}, small);
  Label10 = MakeLabel(this, "Label10", QStringLiteral("000"), {400, 144, 25, 16}, small);
  Label11 = MakeLabel(this, "Label11", QStringLiteral("0000"), {528, 144, 33, 16}, small);
  Label12 = MakeLabel(this, "Label12", QStringLiteral("CRC=CRC+Byte*211  "), {672, 24, 148, 16}, small);
  Label13 = MakeLabel(this, "Label13", QStringLiteral("CRC=CRC XOR Byte"), {672, 40, 141, 16}, small);
}

// Attached once the layout's texts are in place, so loading them runs no handler.
void TForm1::AttachHandlers() {
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(ComboBox1, &DeviceComboBox::dropDown, this, &TForm1::ComboBox1DropDown);
  connect(ComboBox1, &QComboBox::editTextChanged, this, &TForm1::ComboBox1Change);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::ComboBox1Change);
  connect(MaskEdit1, &MaskEdit::changed, this, &TForm1::MaskEdit1Change);
  connect(MaskEdit2, &MaskEdit::changed, this, &TForm1::MaskEdit2Change);
  connect(MaskEdit4, &MaskEdit::changed, this, &TForm1::MaskEdit4Change);
  connect(MaskEdit5, &MaskEdit::changed, this, &TForm1::MaskEdit5Change);

  // The workbench's two pages: keys of the window and the first entries of
  // the monitor's context menu. Nothing visible and no tab stop is added.
  auto addWorkbenchAction = [this](const QString& text, Qt::Key key, WorkbenchPage page) {
    auto* action = new QAction(text, this);
    action->setShortcut(QKeySequence(key));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, page] { emit WorkbenchRequested(page); });
    addAction(action);
    return action;
  };
  Memo2->SetLeadingActions({addWorkbenchAction(tr("Обмены…"), Qt::Key_F2, WorkbenchPage::Exchanges),
                            addWorkbenchAction(tr("Сценарий…"), Qt::Key_F3, WorkbenchPage::Runner)});
}

bool TForm1::event(QEvent* e) {
  // The frame comes with one of these, in whatever order the window manager
  // and the window system deliver them.
  if (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::WindowActivate) {
    FitOuterFrame();
  }
  // OnActivate: only the first activation counts; getting the focus back from
  // a message box or another application is not a new one.
  if (e->type() == QEvent::WindowActivate && !activated_) {
    activated_ = true;
    const bool handled = QWidget::event(e);
    ComboBox1DropDown();
    return handled;
  }
  return QWidget::event(e);
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FitOuterFrame();
}

void TForm1::FitOuterFrame() {
  if (outerFitted_) return;
  const QWindow* window = windowHandle();
  if (window == nullptr) return;
  // The layout's size is the outer one. A window manager frames the window
  // only after it is first shown, so until the frame is known (the first move
  // or resize that brings it) the size stays the inner one.
  const QMargins frame = window->frameMargins();
  if (frame.isNull()) return;
  outerFitted_ = true;
  resize(WindowOuterSize.width() - frame.left() - frame.right(),
         WindowOuterSize.height() - frame.top() - frame.bottom());
  move(WindowPosition);
  emit OuterFrameFitted();
}

void TForm1::Button1Click() {
  // Nothing a Send throws may leave the slot: Qt cannot carry an exception
  // through its event loop. A failure that is no conversion error ends this
  // Send with a box saying so, and the window goes on.
  emit SendStarted();
  try {
    RunSendCommand(*this);
  } catch (const protocol::InputError& error) {
    HandleApplicationError(error.what());
    return;
  } catch (const std::bad_alloc&) {
    HandleApplicationError(SendStoppedText + "not enough memory");
    return;
  } catch (const std::exception& error) {
    HandleApplicationError(SendStoppedText + error.what());
    return;
  } catch (...) {
    HandleApplicationError(SendStoppedText + "an unknown error");
    return;
  }
  emit SendFinished();
}

bool TForm1::AtItsOwnPlace() const { return !outerFitted_ || pos() == WindowPosition; }

QList<QRect> TForm1::KeepClearRects() const {
  QList<QRect> rects;
  for (const QWidget* w : {static_cast<const QWidget*>(Button1), static_cast<const QWidget*>(Memo2)}) {
    rects << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  }
  return rects;
}

void TForm1::SetRunActive(bool active, const QString& reason) {
  Button1->setEnabled(!active);
  Button1->setToolTip(active ? reason : QString());
}

void TForm1::AppendExchangeLines(const std::string& sent, const std::string& reply) {
  AppendMonitorLine(sent);
  AppendMonitorLine(reply);
}

void TForm1::ComboBox1DropDown() {
  RefreshDeviceBox();
  SelectedDevice = ComboBox1->DescriptionBytes();
}

void TForm1::ComboBox1Change() { SelectedDevice = ComboBox1->DescriptionBytes(); }

void TForm1::RefreshDeviceBox() {
  for (std::string& slot : DeviceList) slot.clear();
  // The refresh is the program's change, not the operator's: no OnChange.
  const QSignalBlocker quiet(ComboBox1);
  ComboBox1->clear();
  ComboBox1->setEditText(QString());
  iotst::BuildDeviceList(DeviceList);
  for (const std::string& slot : DeviceList) {
    if (slot.empty()) break;
    ComboBox1->AddDescription(slot);
  }
  // Adding to an empty list would choose its first item; the box stays empty.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QString());
}

void TForm1::FieldChange(HeaderField field, QLabel& preview, std::string (*previewText)(int)) {
  try {
    ApplyFieldLimit(*this, field);
    SetCaption(preview, QString::fromStdString(previewText(protocol::ReadFieldValue(HeaderText(field)))));
  } catch (const protocol::InputError& error) {
    HandleApplicationError(error.what());
  }
}

void TForm1::MaskEdit1Change() { FieldChange(HeaderField::Destination, *Label8, protocol::BytePreview); }
void TForm1::MaskEdit2Change() { FieldChange(HeaderField::Source, *Label9, protocol::BytePreview); }
void TForm1::MaskEdit4Change() { FieldChange(HeaderField::Command, *Label10, protocol::BytePreview); }
void TForm1::MaskEdit5Change() { FieldChange(HeaderField::Extension, *Label11, protocol::WordPreview); }

MaskEdit* TForm1::Field(HeaderField field) const {
  switch (field) {
    case HeaderField::Destination:
      return MaskEdit1;
    case HeaderField::Source:
      return MaskEdit2;
    case HeaderField::Transaction:
      return MaskEdit3;
    case HeaderField::Command:
      return MaskEdit4;
    case HeaderField::Extension:
      return MaskEdit5;
  }
  return MaskEdit1;
}

std::string TForm1::DeviceText() { return ComboBox1->DescriptionBytes(); }

std::string TForm1::HeaderText(HeaderField field) { return ToBytes(Field(field)->text()); }

void TForm1::WriteHeaderText(HeaderField field, const std::string& text) {
  Field(field)->WriteText(QString::fromStdString(text));
}

std::string TForm1::DataText() {
  // The data text's lines are separated by CR LF, as the operator's box holds
  // them. Taken block by block: toPlainText() would turn a no-break space into
  // a plain one, which ends a value.
  const QString lineBreak = QStringLiteral("\r\n");
  QString text;
  for (QTextBlock block = Memo1->document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block != Memo1->document()->firstBlock()) text += lineBreak;
    text += block.text();
  }
  text.replace(QChar(QChar::LineSeparator), lineBreak);
  return ToBytes(text);
}

void TForm1::AppendMonitorLine(const std::string& line) { Memo2->AppendLine(line); }

}  // namespace ui
