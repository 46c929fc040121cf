#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/core/cursor_drawing.h"

namespace {

QRgb px(const QImage& img, int x, int y) { return img.convertToFormat(QImage::Format_ARGB32).pixel(x, y); }

bool near(QRgb c, int r, int g, int b, int a_min) {
  return qAlpha(c) >= a_min && std::abs(qRed(c) - r) < 40 && std::abs(qGreen(c) - g) < 40 &&
         std::abs(qBlue(c) - b) < 40;
}

}  // namespace

TEST(CursorDrawing, DrawsRingAndDotOnTransparentPixmap) {
  QImage img(44, 44, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::green, 9));
  p.setBrush(Qt::blue);
  const QPainter::RenderHints hints = p.renderHints();
  draw_cursor_circle(p, 22, 22);

  // Painter left with the dot's white 1-px pen and solid red brush; hints untouched.
  EXPECT_EQ(p.pen().color(), QColor(255, 255, 255));
  EXPECT_EQ(p.pen().width(), 1);
  EXPECT_EQ(p.brush().style(), Qt::SolidPattern);
  EXPECT_EQ(p.brush().color(), QColor(255, 0, 0));
  EXPECT_EQ(p.renderHints(), hints);
  p.end();

  // The ring of radius 20: white in the middle of the stroke on all four sides.
  for (QPoint w : {QPoint(22, 2), QPoint(22, 41), QPoint(2, 22), QPoint(41, 22)})
    EXPECT_TRUE(near(px(img, w.x(), w.y()), 255, 255, 255, 230)) << w.x() << "," << w.y();
  // Its inner black edge (radius 17.5 to 18.5) is dark, not white.
  const QRgb edge = px(img, 22, 4);
  EXPECT_GT(qAlpha(edge), 60);
  EXPECT_LT(qRed(edge), 60);
  // The red dot at the centre, the unfilled inside of the ring and the corners.
  EXPECT_TRUE(near(px(img, 22, 22), 255, 0, 0, 250));
  EXPECT_EQ(qAlpha(px(img, 22, 12)), 0);
  EXPECT_EQ(qAlpha(px(img, 12, 22)), 0);
  EXPECT_EQ(qAlpha(px(img, 0, 0)), 0);
  EXPECT_EQ(qAlpha(px(img, 43, 43)), 0);
}

TEST(CursorDrawing, UsesCallersCentreAndHints) {
  QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QPainter::RenderHints hints = p.renderHints();
  draw_cursor_circle(p, 60, 50);
  EXPECT_EQ(p.renderHints(), hints);
  p.end();
  EXPECT_TRUE(near(px(img, 60, 50), 255, 0, 0, 250));
  EXPECT_TRUE(near(px(img, 60, 30), 255, 255, 255, 250));
  EXPECT_EQ(qAlpha(px(img, 22, 22)), 0);
}
