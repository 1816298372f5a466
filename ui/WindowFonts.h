#pragma once
// The window's fonts: "MS Sans Serif" bold where it is installed, otherwise
// the first installed sans-serif face that has Cyrillic, at the same pixel
// height.

#include <QFont>

namespace ui {

inline constexpr int LargeFontPixels = 21;
inline constexpr int SmallFontPixels = 13;
inline constexpr int MonitorFontPixels = 11;
inline constexpr int DefaultFontPixels = 11;

QFont WindowFont(int pixelHeight, bool bold);

}  // namespace ui
