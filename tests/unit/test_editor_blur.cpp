// The region blur and the editor view's blurred items with their cache.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

QImage noise(int w, int h, quint32 seed = 7) {
  QRandomGenerator rng(seed);
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int i = 0; i < 3 * w; ++i) row[i] = static_cast<uchar>(rng.bounded(256));
  }
  return img;
}

// Variance of the red channel over `r`.
double variance(const QImage& img, const QRect& r) {
  double sum = 0, sq = 0;
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const double v = img.pixelColor(x, y).red();
      sum += v;
      sq += v * v;
      ++n;
    }
  const double mean = sum / n;
  return sq / n - mean * mean;
}

TEST(RegionBlur, Parameters) {
  struct Case {
    int radius, safe, downscale, gaussian;
  } cases[] = {
      {0, 20, 3, 12},  {3, 6, 1, 3},    {6, 6, 1, 3},    {11, 11, 1, 6},  {12, 12, 2, 7},  {17, 17, 2, 10},
      {20, 20, 3, 12}, {23, 23, 3, 13}, {24, 24, 4, 14}, {35, 35, 5, 21}, {40, 40, 6, 24}, {47, 47, 7, 28},
      {53, 53, 8, 31}, {59, 59, 9, 35}, {60, 60, 10, 36}, {100, 60, 10, 36},
  };
  for (const auto& c : cases) {
    const auto p = editor_blur::blur_parameters(c.radius, 20);
    EXPECT_EQ(p.safe_radius, c.safe) << c.radius;
    EXPECT_EQ(p.downscale, c.downscale) << c.radius;
    EXPECT_EQ(p.gaussian_radius, c.gaussian) << c.radius;
  }
}

TEST(RegionBlur, SmoothsAndRepeatsTheBorder) {
  for (int radius : {6, 20, 60}) {
    for (QSize size : {QSize(120, 80), QSize(30, 7), QSize(9, 9)}) {
      const QImage src = noise(size.width(), size.height());
      const QImage out = editor_blur::blur_image_region(src, radius, 20);
      ASSERT_EQ(out.size(), src.size());
      ASSERT_EQ(out.format(), QImage::Format_RGB888);
      EXPECT_LT(variance(out, out.rect()), variance(src, src.rect()) / 4) << radius << " " << size.width();

      // A uniform picture stays uniform: the border does not darken.
      QImage flat(size, QImage::Format_RGB888);
      flat.fill(QColor(240, 200, 10));
      const QImage flat_out = editor_blur::blur_image_region(flat, radius, 20);
      for (QPoint p : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1), QPoint(size.width() / 2, 0)})
        EXPECT_EQ(flat_out.pixelColor(p), QColor(240, 200, 10)) << radius << " " << size.width();
    }
  }
  // A bright edge column repeats outward, so it stays bright; a mirror that
  // skips the edge, or a dark border, would leave it near the interior's dark.
  QImage edge(60, 40, QImage::Format_RGB888);
  edge.fill(Qt::black);
  for (int y = 0; y < edge.height(); ++y) edge.setPixelColor(0, y, Qt::white);
  const QImage out = editor_blur::blur_image_region(edge, 6, 20);
  EXPECT_GT(out.pixelColor(0, 20).red(), 110);
}

TEST(RegionBlur, FeatherAndMask) {
  struct Case {
    int w, h;
    double scale;
    int feather;
  } cases[] = {{4, 100, 1, 0}, {100, 4, 1, 0}, {5, 50, 1, 1}, {10, 50, 1, 4}, {18, 50, 1, 8},
               {400, 300, 1, 8}, {34, 60, 2, 16}, {30, 60, 2, 14}, {100, 100, 1.125, 9}, {100, 100, 1.0625, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(editor_blur::feather_for_region(c.w, c.h, 8, c.scale), c.feather) << c.w << "x" << c.h << " " << c.scale;
  EXPECT_EQ(editor_blur::round_half_even(22.5), 22);
  EXPECT_EQ(editor_blur::round_half_even(1252.5), 1252);
  EXPECT_EQ(editor_blur::round_half_even(1253.5), 1254);

  // Uniform 255 whatever the feather, so the composite is the blurred picture.
  const QImage blurred = noise(40, 30, 1), original = noise(40, 30, 2);
  for (int feather : {0, 1, 14, 100}) {
    const QImage mask = editor_blur::create_feather_mask(40, 30, feather);
    ASSERT_EQ(mask.size(), QSize(40, 30));
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(mask.constScanLine(y)[x], 255) << feather;
    EXPECT_EQ(editor_blur::composite_through_mask(blurred, original, mask), blurred);
  }
  QImage half(40, 30, QImage::Format_Grayscale8);
  half.fill(0);
  EXPECT_EQ(editor_blur::composite_through_mask(blurred, original, half), original);
}

TEST(RegionBlur, CacheKey) {
  EXPECT_EQ(editor_blur::cache_key(35, 20, 200, 100, 20, 1.0), "35,20,200,100,20,1.0");
  EXPECT_EQ(editor_blur::cache_key(0, 0, 5, 6, 20, 1.5), "0,0,5,6,20,1.5");
  EXPECT_EQ(editor_blur::cache_key(0, 0, 5, 6, 20, 1.25), "0,0,5,6,20,1.25");
  EXPECT_EQ(editor_blur::cache_key(-3, 0, 5, 6, 7, 2.0), "-3,0,5,6,7,2.0");
}

// An editor showing a noise picture at (100, 50) in its window.
class BlurViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = noise(400, 300, 11);
    editor = new AreaOverlayEditorQt(nullptr, picture, Bbox{100, 50, 500, 350}, "/tmp");
    ASSERT_EQ(editor->offset_x, 100);
    ASSERT_EQ(editor->offset_y, 50);
  }
  void TearDown() override {
    if (editor) editor->close();
    testutil::wait_until([&] { return editor.isNull(); });
  }
  static AnnotationItem blur(QPoint a, QPoint b) {
    return AnnotationItem{.type = "blur", .start = a, .end = b, .color = Qt::red, .width = 6, .radius = 20};
  }
  // The item drawn on a copy of the picture placed as in the window.
  QImage draw(const AnnotationItem& item) {
    QImage canvas(editor->size(), QImage::Format_RGB888);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    p.drawImage(QPoint(100, 50), picture);
    p.setClipRect(editor->_get_image_rect());
    editor->draw_item(p, item);
    p.end();
    return canvas;
  }
  QImage picture;
  QPointer<AreaOverlayEditorQt> editor;
};

TEST_F(BlurViewTest, PlacedBlurSmoothsOnlyItsRectangle) {
  const QImage before = draw(AnnotationItem{.type = "none"});
  const QImage after = draw(blur({150, 100}, {250, 180}));  // dragged either way round
  EXPECT_LT(variance(after, QRect(155, 105, 90, 70)), variance(before, QRect(155, 105, 90, 70)) / 4);
  // Outside the rectangle and its 2-pixel outline nothing changes.
  for (int y = 0; y < after.height(); y += 3)
    for (int x = 0; x < after.width(); x += 3)
      if (!QRect(147, 97, 107, 87).contains(x, y)) ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
  EXPECT_EQ(editor->blur_cache.keys(), QStringList{"50,50,100,80,20,1.0"});
  EXPECT_EQ(draw(blur({250, 180}, {150, 100})), after);
}

TEST_F(BlurViewTest, PartlyOutsideIsBlurredWhereItCoversThePicture) {
  // Reaches 60 pixels past the picture's right edge (x 500).
  const QImage before = draw(AnnotationItem{.type = "none"});
  const QImage after = draw(blur({420, 100}, {560, 200}));
  EXPECT_LT(variance(after, QRect(425, 105, 70, 90)), variance(before, QRect(425, 105, 70, 90)) / 4);
  EXPECT_EQ(editor->blur_cache.keys(), QStringList{"320,50,80,100,20,1.0"});
  EXPECT_EQ(after.pixel(530, 150), before.pixel(530, 150));  // beyond the picture: untouched
  // Wholly outside: nothing at all.
  EXPECT_EQ(draw(blur({510, 100}, {560, 200})), before);
}

TEST_F(BlurViewTest, PlaceholderWhileDragged) {
  AnnotationItem item = blur({100, 100}, {125, 115});
  item.is_temp = true;
  const auto on_black = [&](const AnnotationItem& it) {
    QImage canvas(300, 200, QImage::Format_RGB888);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    editor->draw_item(p, it);
    return canvas;
  };
  const QImage out = on_black(item);
  EXPECT_TRUE(editor->blur_cache.isEmpty());
  // Cells from the corner: white, grey, white along the first row, the
  // other way round along the second; the last cells reach past the rectangle.
  const QColor white_cell = out.pixelColor(105, 105), grey_cell = out.pixelColor(115, 105);
  EXPECT_GT(white_cell.red(), grey_cell.red());
  EXPECT_EQ(out.pixelColor(121, 105), white_cell);
  EXPECT_EQ(out.pixelColor(115, 112), white_cell);
  EXPECT_EQ(out.pixelColor(105, 112), grey_cell);
  EXPECT_NEAR(out.pixelColor(128, 118).red(), 230 * 100 / 255, 2);  // grey cell past the corner
  EXPECT_NEAR(out.pixelColor(128, 105).red(), 255 * 100 / 255, 2);  // white cell past the edge
  EXPECT_EQ(out.pixelColor(131, 105), QColor(Qt::black));
  EXPECT_EQ(out.pixelColor(105, 121), QColor(Qt::black));
  // Zero width draws nothing, dragged or placed.
  const QImage plain = on_black(AnnotationItem{.type = "none"});
  item.end = QPoint(100, 140);
  EXPECT_EQ(on_black(item), plain);
  item.is_temp.reset();
  EXPECT_EQ(on_black(item), plain);
}

TEST_F(BlurViewTest, CacheDropsTheLeastRecentlyUsedOfTwentyOne) {
  QList<AnnotationItem> items;
  QStringList keys;
  for (int i = 0; i < 22; ++i) {
    items << blur({110 + 15 * i, 60}, {120 + 15 * i, 70});
    keys << QStringLiteral("%1,10,10,10,20,1.0").arg(10 + 15 * i);
  }
  for (int i = 0; i < 21; ++i) draw(items[i]);
  EXPECT_EQ(editor->blur_cache.keys(), keys.mid(0, 21));
  const qint64 first_pixmap = editor->blur_cache.find(keys[0])->cacheKey();
  draw(items[0]);  // a hit draws the stored pixmap and renews it
  EXPECT_EQ(editor->blur_cache.find(keys[0])->cacheKey(), first_pixmap);
  EXPECT_EQ(editor->blur_cache.keys().last(), keys[0]);
  draw(items[21]);  // the 22nd drops the least recently used
  EXPECT_EQ(editor->blur_cache.keys(), (keys.mid(2, 19) + QStringList{keys[0], keys[21]}));
}

TEST_F(BlurViewTest, EveryPlacedBlurStaysCachedAcrossPaints) {
  const auto paint = [&] {
    QImage target(editor->size(), QImage::Format_ARGB32_Premultiplied);
    target.fill(0);
    editor->render(&target, QPoint(), QRegion(), {});
  };
  const auto pixmaps = [&] {
    QList<qint64> out;
    for (const QString& key : editor->blur_cache.keys()) out << editor->blur_cache.find(key)->cacheKey();
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int count : {21, 22, 30}) {
    SCOPED_TRACE(count);
    editor->blur_cache.clear();
    editor->drawn_items.clear();
    for (int i = 0; i < count; ++i)
      editor->drawn_items << blur({110 + 12 * (i % 10), 60 + 12 * (i / 10)}, {130 + 12 * (i % 10), 80 + 12 * (i / 10)});
    paint();
    ASSERT_EQ(editor->blur_cache.size(), count);
    const QList<qint64> first = pixmaps();
    paint();  // nothing is blurred again
    EXPECT_EQ(pixmaps(), first);
  }
  // Blurs no longer placed make room again: the bound falls back to 21.
  editor->drawn_items = {blur({400, 300}, {420, 320})};
  paint();
  EXPECT_EQ(editor->blur_cache.size(), 21);
  EXPECT_EQ(editor->blur_cache.keys().last(), "300,250,20,20,20,1.0");
}

TEST_F(BlurViewTest, FailedBlurShowsTheGreyBoxAndIsTriedAgain) {
  const auto pixmap = editor->background_pixmap;
  editor->background_pixmap.reset();
  const QImage failed = draw(blur({150, 100}, {250, 180}));
  EXPECT_TRUE(editor->blur_cache.isEmpty());
  const QColor inside = failed.pixelColor(200, 140), bare = picture.pixelColor(100, 90);
  // (200, 200, 200, 100) over the picture.
  EXPECT_NEAR(inside.red(), bare.red() + (200 - bare.red()) * 100 / 255, 2);

  editor->background_pixmap = pixmap;
  const QImage retried = draw(blur({150, 100}, {250, 180}));
  EXPECT_EQ(editor->blur_cache.size(), 1);
  EXPECT_LT(variance(retried, QRect(155, 105, 90, 70)), variance(failed, QRect(155, 105, 90, 70)) / 4);
}

TEST_F(BlurViewTest, ScaledPictureBlursAtItsResolution) {
  // A picture of twice the display size: the key keeps the unscaled radius and the ratio.
  editor->_refresh_background_pixmap(200, 150);
  draw(blur({110, 60}, {190, 140}));
  EXPECT_EQ(editor->blur_cache.keys(), QStringList{"10,10,80,80,20,2.0"});
  const QPixmap* cached = editor->blur_cache.find("10,10,80,80,20,2.0");
  EXPECT_EQ(cached->size(), QSize(160, 160));
  EXPECT_EQ(cached->devicePixelRatio(), 2.0);
}

}  // namespace
