/*
 * Turns a verdict into a translated name, a colour and an icon, and a splitter event into a short
 * phrase. The name is chosen verdict by verdict, while colour and icon both go through LookOf, so
 * the two cannot disagree about which verdicts belong together. Nothing is kept between calls.
 */
#include "workbench/VerdictStyle.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>

namespace workbench {

QString VerdictText(protocol::Verdict verdict) {
  using protocol::Verdict;
  const char* text = "";
  // The macro only marks a string for Qt's translation tools; the lookup happens in the return
  // below. Both must use the context "Verdict", or the Russian source text is shown whatever the
  // language.
  switch (verdict) {
    case Verdict::Ok:
      text = QT_TRANSLATE_NOOP("Verdict", "ответ верный");
      break;
    case Verdict::NoReply:
      text = QT_TRANSLATE_NOOP("Verdict", "нет ответа");
      break;
    case Verdict::Partial:
      text = QT_TRANSLATE_NOOP("Verdict", "неполный ответ");
      break;
    case Verdict::BadChecksum:
      text = QT_TRANSLATE_NOOP("Verdict", "неверная контрольная сумма");
      break;
    case Verdict::NotForUs:
      text = QT_TRANSLATE_NOOP("Verdict", "ответ не нам");
      break;
    case Verdict::Noise:
      text = QT_TRANSLATE_NOOP("Verdict", "помехи");
      break;
    case Verdict::EchoOnly:
      text = QT_TRANSLATE_NOOP("Verdict", "только эхо");
      break;
    case Verdict::DeviceError:
      text = QT_TRANSLATE_NOOP("Verdict", "ошибка устройства");
      break;
    case Verdict::UnexpectedReply:
      text = QT_TRANSLATE_NOOP("Verdict", "неожиданный ответ");
      break;
    case Verdict::StaleReply:
      text = QT_TRANSLATE_NOOP("Verdict", "запоздалый ответ");
      break;
    case Verdict::AdapterGone:
      text = QT_TRANSLATE_NOOP("Verdict", "адаптер отключён");
      break;
    case Verdict::AdapterBack:
      text = QT_TRANSLATE_NOOP("Verdict", "адаптер снова подключён");
      break;
  }
  return QCoreApplication::translate("Verdict", text);
}

namespace {

// Verdicts that look alike: the reply was right, nothing came, the driver
// failed, or something came that was wrong.
enum class Look { Passed, Silent, DriverFailed, WrongReply };

// There is no default label, so a compiler that checks enum switches can point out a verdict added
// later but not placed here.
Look LookOf(protocol::Verdict verdict) {
  using protocol::Verdict;
  switch (verdict) {
    case Verdict::Ok:
      return Look::Passed;
    case Verdict::NoReply:
    case Verdict::EchoOnly:
      return Look::Silent;
    case Verdict::DeviceError:
    case Verdict::AdapterGone:
      return Look::DriverFailed;
    // The adapter's return gets the neutral look, unlike its loss, which is shown as a failure.
    case Verdict::AdapterBack:
      return Look::Silent;
    case Verdict::Partial:
    case Verdict::BadChecksum:
    case Verdict::NotForUs:
    case Verdict::Noise:
    case Verdict::UnexpectedReply:
    case Verdict::StaleReply:
      break;
  }
  return Look::WrongReply;
}

}  // namespace

// For example, BadChecksum falls to WrongReply, leaves the switch and gets the amber at the end.
QColor VerdictColor(protocol::Verdict verdict) {
  switch (LookOf(verdict)) {
    case Look::Passed:
      return {0xC8, 0xF0, 0xC8};
    case Look::Silent:
      return {0xE4, 0xE4, 0xE4};
    case Look::DriverFailed:
      return {0xF4, 0xB0, 0xB0};
    case Look::WrongReply:
      break;
  }
  return {0xF8, 0xDC, 0xA0};
}

// The icons come from the application's current style, so a QApplication must exist first. The
// style belongs to Qt and is not deleted here.
QIcon VerdictIcon(protocol::Verdict verdict) {
  QStyle* style = QApplication::style();
  switch (LookOf(verdict)) {
    case Look::Passed:
      return style->standardIcon(QStyle::SP_DialogApplyButton);
    case Look::Silent:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case Look::DriverFailed:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case Look::WrongReply:
      break;
  }
  return style->standardIcon(QStyle::SP_MessageBoxWarning);
}

QString HeardText(const protocol::SplitEvent& e) {
  using protocol::FrameVerdict;
  using protocol::SplitKind;
  // The text that stays when no branch below matches: a frame whose verdict is neither Ok nor
  // BadChecksum.
  const char* text = QT_TRANSLATE_NOOP("Heard", "неполный кадр");
  // The kind is tested first, so the verdict is not consulted for noise or a break.
  if (e.kind == SplitKind::Noise) {
    text = QT_TRANSLATE_NOOP("Heard", "помехи");
  } else if (e.kind == SplitKind::Break) {
    text = QT_TRANSLATE_NOOP("Heard", "разрыв");
  } else if (e.verdict == FrameVerdict::Ok) {
    text = QT_TRANSLATE_NOOP("Heard", "кадр верный");
  } else if (e.verdict == FrameVerdict::BadChecksum) {
    text = QT_TRANSLATE_NOOP("Heard", "неверная контрольная сумма");
  }
  QStringList parts = {QCoreApplication::translate("Heard", text)};
  // The marks are independent and keep this order: an Ok frame with breakBefore and parityError
  // reads "кадр верный, после разрыва, ошибка чётности".
  if (e.breakBefore) parts << QCoreApplication::translate("Heard", "после разрыва");
  if (e.framingError) parts << QCoreApplication::translate("Heard", "ошибка стоп-бита");
  if (e.parityError) parts << QCoreApplication::translate("Heard", "ошибка чётности");
  return parts.join(QStringLiteral(", "));
}

}  // namespace workbench
