/*
 * Paints the ordinary push button first, then a bold white cross over it, centred on the whole
 * widget rectangle.
 */
#include "app/core/centered_close_button.h"

#include <QFont>
#include <QPainter>

void CenteredCloseButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QColor(255, 255, 255));
  QFont f(QStringLiteral("Arial"), 24);
  f.setBold(true);
  p.setFont(f);
  p.drawText(rect(), Qt::AlignCenter, QStringLiteral("×"));
}
