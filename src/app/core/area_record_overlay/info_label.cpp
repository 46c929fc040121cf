/*
 * Formats whole seconds and pixel sizes as the label texts, with info_text building on
 * duration_text.
 */
#include "app/core/area_record_overlay/info_label.h"

#include <cmath>

namespace record_frame {

QString duration_text(double seconds) {
  // NaN and infinity become 0 first, because converting them to an integer is undefined.
  long long s = std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
  if (s < 0) s = 0;
  const QString ss = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
  if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(ss);
  // 3725 seconds gives 1, then 62 % 60 = 2, then 5, which reads 1:02:05.
  return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0')).arg(ss);
}

QString info_text(double seconds, int width, int height, int max_width, int max_height) {
  QString text = QStringLiteral("● ") + duration_text(seconds) + QStringLiteral(" | ") +
                 QStringLiteral("%1×%2").arg(width).arg(height);
  // Maxima of 0, as set outside a recording, add no suffix.
  if (max_width > width || max_height > height)
    text += QStringLiteral(" (max: %1×%2)").arg(max_width).arg(max_height);
  return text;
}

QString size_label_text(int width, int height) {
  return QStringLiteral("%1 × %2 px").arg(width).arg(height);
}

}  // namespace record_frame
