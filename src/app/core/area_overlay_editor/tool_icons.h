// Pictures drawn at run time for the tools panel: the numbers tool's ring with
// the next marker's number, and the line samples of the width chooser.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace tool_icons {

inline constexpr int kNumbersIconSide = 64;
inline constexpr int kNumbersTextLimit = 38;  // widest and highest the number may be
inline constexpr int kNumbersMinPointSize = 12;
inline constexpr int kWidthSampleW = 44;
inline constexpr int kWidthSampleH = 12;

// The counter as shown: at least 1, "99+" beyond 99.
QString numbers_icon_text(long long counter);
// The point size the text starts at: 24 for one character, 22 for two, 19 beyond.
int numbers_start_point_size(const QString& text);
// The bold Arial size that keeps the text within 38 x 38, never below 12.
int numbers_fitted_point_size(const QString& text);
// White ring of radius 24 with the number centred, on transparent ground.
QPixmap numbers_icon(long long counter);

// A horizontal line of `width` pixels (at least 1) across a transparent 44 x 12 picture.
QPixmap width_sample(const QColor& color, int width);

}  // namespace tool_icons
