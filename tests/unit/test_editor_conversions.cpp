// Pictures to pixmaps and back, the background pixmap's ratio, and the
// OpenCV views over padded rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <opencv2/imgproc.hpp>

#include "app/core/area_overlay_editor/imaging_module/mat_view.h"

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// A fixed seed gives the same pixels on each run, so a failure can be repeated. The loop fills 3 *
// w bytes per row and leaves any padding after them unset.
QImage noise(int w, int h, quint32 seed) {
  QRandomGenerator rng(seed);
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int i = 0; i < w * 3; ++i) row[i] = static_cast<uchar>(rng.bounded(256));
  }
  return img;
}

// Compares row by row over width * 3 bytes, because the padding at a row's end holds no pixels and
// may differ between equal pictures. Both pictures must already be RGB888; the format is not
// checked here.
bool same_rgb(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 3) != 0) return false;
  return true;
}

TEST(Conversions, RoundTripAtOddWidths) {
  // Rows of 3, 9, 303, 306 and 771 bytes: none is a multiple of four, so each width has padded
  // rows and a copy that ignores the stride would skew the picture.
  for (int w : {1, 3, 101, 102, 257}) {
    const QImage pic = noise(w, 7, static_cast<quint32>(w));
    const QPixmap pm = rgb_image_to_qpixmap(pic);
    ASSERT_EQ(pm.size(), QSize(w, 7)) << w;
    EXPECT_EQ(pm.devicePixelRatio(), 1.0);
    const QImage back = qpixmap_to_rgb_image(pm);
    EXPECT_EQ(back.format(), QImage::Format_RGB888);
    EXPECT_TRUE(same_rgb(back, pic)) << "width " << w;
  }
  // A 101-pixel row is 303 bytes of pixels padded to 304.
  const QImage back = qpixmap_to_rgb_image(rgb_image_to_qpixmap(noise(101, 2, 1)));
  EXPECT_EQ(back.bytesPerLine(), 304);
}

TEST(Conversions, AlphaAndGreyPictures) {
  // Transparent pixels are flattened onto white, not onto black.
  QImage clear(5, 3, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  const QImage white = qpixmap_to_rgb_image(rgb_image_to_qpixmap(clear));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(white.pixelColor(x, y), QColor(255, 255, 255));

  QImage opaque(5, 3, QImage::Format_RGBA8888);
  opaque.fill(QColor(10, 200, 30, 255));
  EXPECT_EQ(qpixmap_to_rgb_image(rgb_image_to_qpixmap(opaque)).pixelColor(4, 2), QColor(10, 200, 30));

  QImage half(1, 1, QImage::Format_ARGB32);
  // Black at alpha 128 over white leaves 255 - 128 = 127; the tolerance of 2 allows for rounding
  // in the blend.
  half.setPixelColor(0, 0, QColor(0, 0, 0, 128));
  const QColor blended = qpixmap_to_rgb_image(rgb_image_to_qpixmap(half)).pixelColor(0, 0);
  EXPECT_NEAR(blended.red(), 127, 2);
  EXPECT_EQ(blended.red(), blended.blue());

  // A scale factor on the picture does not shrink the flattened pixels.
  QImage scaled(4, 4, QImage::Format_ARGB32);
  // If the ratio of 2 were followed when flattening, the picture would cover just the top left 2 x
  // 2 pixels and (3, 3) would stay white.
  scaled.fill(QColor(200, 0, 0, 255));
  scaled.setDevicePixelRatio(2.0);
  const QPixmap scaled_pm = rgb_image_to_qpixmap(scaled);
  EXPECT_EQ(scaled_pm.devicePixelRatio(), 1.0);
  EXPECT_EQ(qpixmap_to_rgb_image(scaled_pm).pixelColor(3, 3), QColor(200, 0, 0));

  QImage grey(3, 1, QImage::Format_Grayscale8);
  grey.fill(77);
  const QImage rgb = to_rgb_image(grey);
  EXPECT_EQ(rgb.format(), QImage::Format_RGB888);
  EXPECT_EQ(rgb.pixelColor(2, 0), QColor(77, 77, 77));

  EXPECT_TRUE(rgb_image_to_qpixmap(QImage()).isNull());
}

TEST(Conversions, PixmapRatioPlaysNoPart) {
  QImage img(200, 100, QImage::Format_RGB888);
  img.fill(Qt::cyan);
  QPixmap pm = QPixmap::fromImage(img);
  pm.setDevicePixelRatio(2.0);
  ASSERT_EQ(pm.deviceIndependentSize(), QSizeF(100, 50));
  const QImage pic = qpixmap_to_rgb_image(pm);
  EXPECT_EQ(pic.size(), QSize(200, 100));
  EXPECT_EQ(pic.devicePixelRatio(), 1.0);
}

// The ratio is the larger of the two sides' ratios and at least 1. For 300 x 120 shown at 200 x
// 100 that is max(1.5, 1.2) = 1.5. A display side of 0 counts as 1, hence 300 / 1 = 300.
TEST(Conversions, BackgroundRatioRule) {
  EXPECT_DOUBLE_EQ(background_dpr(300, 150, 200, 100), 1.5);
  EXPECT_DOUBLE_EQ(background_dpr(300, 120, 200, 100), 1.5);
  EXPECT_DOUBLE_EQ(background_dpr(100, 50, 200, 100), 1.0);
  EXPECT_DOUBLE_EQ(background_dpr(300, 150, 0, 0), 300.0);
  EXPECT_DOUBLE_EQ(background_dpr(0, 0, 10, 10), 1.0);
}

TEST(Conversions, EditorBackgroundPixmap) {
  struct Case {
    QSize picture;
    double dpr;
    QSizeF logical;
  } cases[] = {
      {{300, 150}, 1.5, {200, 100}},
      {{300, 120}, 1.5, {200, 80}},
      {{100, 50}, 1.0, {100, 50}},
  };
  for (const auto& c : cases) {
    QImage pic = noise(c.picture.width(), c.picture.height(), 5);
    // The box is 200 x 100, so the 300 x 120 picture gets ratio 1.5 and a logical size of 200 x
    // 80: the display size follows the box, not the pixmap.
    QPointer<AreaOverlayEditorQt> e = new AreaOverlayEditorQt(nullptr, pic, Bbox{10, 10, 210, 110}, "/tmp");
    ASSERT_TRUE(e->background_pixmap);
    EXPECT_DOUBLE_EQ(e->background_pixmap->devicePixelRatio(), c.dpr);
    EXPECT_EQ(e->background_pixmap->deviceIndependentSize(), c.logical);
    EXPECT_EQ(e->background_pixmap->size(), c.picture);  // full pixel resolution
    EXPECT_EQ(e->display_width, 200);
    EXPECT_EQ(e->display_height, 100);
    EXPECT_TRUE(same_rgb(qpixmap_to_rgb_image(*e->background_pixmap), pic));
    // A zero size is raised to 1 x 1, which keeps the division defined and makes the ratio the
    // picture's longer side.
    e->_refresh_background_pixmap(0, 0);
    EXPECT_EQ(e->display_width, 1);
    EXPECT_EQ(e->display_height, 1);
    EXPECT_DOUBLE_EQ(e->background_pixmap->devicePixelRatio(),
                     std::max(c.picture.width(), c.picture.height()));
    e->close();
    EXPECT_TRUE(testutil::wait_until([&] { return e.isNull(); }));
  }
}

TEST(Conversions, OpenCvViewsFollowTheRowStride) {
  QImage pic = noise(101, 5, 9);
  // A deep copy, so the write through the view further down cannot reach the reference pixels.
  const QImage before = pic.copy();
  cv::Mat view = mat_view(pic);
  ASSERT_EQ(view.cols, 101);
  ASSERT_EQ(view.type(), CV_8UC3);
  EXPECT_EQ(view.step[0], static_cast<size_t>(pic.bytesPerLine()));
  EXPECT_EQ(view.data, pic.constBits());  // no copy
  cv::Mat bgr;
  cv::cvtColor(mat_view_const(pic), bgr, cv::COLOR_RGB2BGR);
  for (int y = 0; y < 5; ++y)
    for (int x : {0, 50, 100}) {
      const QColor c = before.pixelColor(x, y);
      const auto px = bgr.at<cv::Vec3b>(y, x);
      EXPECT_EQ(px[0], c.blue());
      EXPECT_EQ(px[2], c.red());
    }
  // Writing through the view changes the picture itself, row 4 included.
  view.row(4).setTo(cv::Scalar(1, 2, 3));
  // The row is 304 bytes long. With a stride of 303, row 4 would start at byte 1212 instead of
  // 1216, and that is pixel 100 of row 3, the one the next check watches.
  EXPECT_EQ(pic.pixelColor(100, 4), QColor(1, 2, 3));
  // The neighbouring row must keep its old value.
  EXPECT_EQ(pic.pixelColor(100, 3), before.pixelColor(100, 3));
}

}  // namespace
