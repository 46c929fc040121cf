/*
 * Draws the tools panel's pictures into fresh transparent pixmaps, with no state kept between
 * calls. For the numbers icon the counter is first turned into a short text, the text's length
 * picks a starting font size, and that size is reduced until the measured text fits inside the
 * ring. The width samples are plain lines in the given colour.
 */
#include "app/core/area_overlay_editor/tool_icons.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace tool_icons {

namespace {

QFont numbers_font(int point_size) {
  QFont f(QStringLiteral("Arial"), point_size);
  f.setWeight(QFont::Bold);
  return f;
}

}  // namespace

QString numbers_icon_text(long long counter) {
  const long long n = std::max<long long>(1, counter);
  return n > 99 ? QStringLiteral("99+") : QString::number(n);
}

int numbers_start_point_size(const QString& text) {
  if (text.size() <= 1) return 24;
  if (text.size() == 2) return 22;
  return 19;
}

// Goes down one point at a time, measuring again after each step. At the minimum size it stops
// even if the text is still too large.
int numbers_fitted_point_size(const QString& text) {
  int size = numbers_start_point_size(text);
  QFontMetrics fm(numbers_font(size));
  while ((fm.horizontalAdvance(text) > kNumbersTextLimit || fm.height() > kNumbersTextLimit) &&
         size > kNumbersMinPointSize) {
    --size;
    fm = QFontMetrics(numbers_font(size));
  }
  return size;
}

QPixmap numbers_icon(long long counter) {
  QPixmap pm(kNumbersIconSide, kNumbersIconSide);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The 9 px pen straddles the radius of 24 and covers 19.5 to 28.5, leaving an opening 39 across
  // for a text of at most 38.
  p.setPen(QPen(QColor(255, 255, 255), 9, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRect(8, 8, 48, 48));
  const QString text = numbers_icon_text(counter);
  p.setFont(numbers_font(numbers_fitted_point_size(text)));
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRect(0, 0, kNumbersIconSide, kNumbersIconSide), Qt::AlignCenter, text);
  p.end();
  return pm;
}

QPixmap width_sample(const QColor& color, int width) {
  QPixmap pm(kWidthSampleW, kWidthSampleH);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Switches off whatever hints are on, so the line is drawn without antialiasing.
  p.setRenderHints(p.renderHints(), false);
  p.setPen(QPen(color, std::max(1, width), Qt::SolidLine, Qt::RoundCap));
  const int y = pm.height() / 2;
  p.drawLine(0, y, pm.width(), y);
  p.end();
  return pm;
}

}  // namespace tool_icons
