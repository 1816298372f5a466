#include "ui/WindowFonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace ui {
namespace {

// In order of preference: the face the layout was drawn with, its TrueType
// successor, then common Linux faces that carry Cyrillic.
const QStringList& PreferredFamilies() {
  static const QStringList families = {"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans", "Liberation Sans",
                                       "Noto Sans",     "FreeSans"};
  return families;
}

// The layout's captions were measured in a narrow bitmap face; the fallback
// faces are drawn at this width (percent of a normal width; DejaVu Sans then
// takes its condensed face), so the headings keep the layout's gaps.
constexpr int FallbackStretch = 80;
const QString LayoutFamily = QStringLiteral("MS Sans Serif");

QString ChooseFamily() {
  const QStringList installed = QFontDatabase::families(QFontDatabase::Cyrillic);
  for (const QString& family : PreferredFamilies()) {
    if (installed.contains(family, Qt::CaseInsensitive)) return family;
  }
  return {};
}

}  // namespace

QFont WindowFont(int pixelHeight, bool bold) {
  static const QString family = ChooseFamily();
  QFont font;
  if (!family.isEmpty()) font.setFamilies({family});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  if (family.compare(LayoutFamily, Qt::CaseInsensitive) != 0) font.setStretch(FallbackStretch);
  return font;
}

}  // namespace ui
