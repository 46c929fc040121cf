/*
 * Paints a cursor mark in layers, the ring first and the dot last.
 */
#include "app/core/cursor_drawing.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRect>

void draw_cursor_circle(QPainter& painter, int center_x, int center_y) {
  const QRect ring(center_x - 20, center_y - 20, 40, 40);

  painter.setPen(QPen(QColor(0, 0, 0), 5));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(ring);

  // Same ellipse, thinner pen: white covers the middle of the black stroke and leaves (5 - 3) / 2
  // = 1 pixel on either side.
  painter.setPen(QPen(QColor(255, 255, 255), 3));
  painter.drawEllipse(ring);

  painter.setBrush(QBrush(QColor(255, 0, 0), Qt::SolidPattern));
  painter.setPen(QPen(QColor(255, 255, 255), 1));
  painter.drawEllipse(QRect(center_x - 3, center_y - 3, 6, 6));
}
