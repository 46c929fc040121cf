// The editor's export: the clipboard bitmap's layout, blur rectangles in image
// pixels, composition in z-order, saving with exclusive names and its
// failures, copying through the simulated Windows clipboard, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sys/mount.h>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"
#include "app/core/area_overlay_editor/clipboard_dib.h"
#include "app/core/area_overlay_editor/composition.h"
#include "app/core/area_overlay_editor/interaction_rules.h"
#include "app/core/screenshot_file.h"
#include "app/platform/sim/clipboard_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// Each channel depends on the position in its own way, so a shifted, flipped or channel-swapped
// picture does not compare equal. The pixel (30, 30), for example, is (210, 150, 132), as 900 %
// 256 = 132. The result is the same on each call, so a fresh sample can serve as the reference for
// an earlier one.
QImage sample(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
  return img;
}

// Reads four bytes, lowest first, without a range check. The top byte is made unsigned before the
// shift, because a value of 0x80 or more shifted by 24 would not fit an int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// ---- clipboard bitmap ----------------------------------------------------------

TEST(ClipboardDib, LayoutOfHeaderAndBottomUpRows) {
  // Rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and a stride of 12, 5
  // pixels take 15 and 16, while 4 pixels fill their 12 exactly.
  struct Case {
    int w, h;
    uint32_t stride;
  } cases[] = {{3, 2, 12}, {1, 1, 4}, {4, 3, 12}, {5, 1, 16}, {2, 4, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const QImage img = sample(c.w, c.h);
    const std::vector<uint8_t> b = clipboard_dib::build(img);
    // An ASSERT, because the reads below index the vector unchecked and would run past the end of
    // a short one.
    ASSERT_EQ(b.size(), 40u + c.stride * c.h);
    EXPECT_EQ(u32(b, 0), 40u);
    EXPECT_EQ(u32(b, 4), static_cast<uint32_t>(c.w));
    // The height is stored as a positive number, which in a Windows bitmap header means that the
    // bottom row comes first.
    EXPECT_EQ(u32(b, 8), static_cast<uint32_t>(c.h));
    EXPECT_EQ(u16(b, 12), 1);
    EXPECT_EQ(u16(b, 14), 24);
    EXPECT_EQ(u32(b, 16), 0u);
    EXPECT_EQ(u32(b, 20), c.stride * c.h);
    EXPECT_EQ(u32(b, 24), 3780u);
    EXPECT_EQ(u32(b, 28), 3780u);
    EXPECT_EQ(u32(b, 32), 0u);
    EXPECT_EQ(u32(b, 36), 0u);
    for (int row = 0; row < c.h; ++row) {
      const size_t base = 40 + static_cast<size_t>(row) * c.stride;
      const int y = c.h - 1 - row;  // bottom row first
      for (int x = 0; x < c.w; ++x) {
        const QColor px = img.pixelColor(x, y);
        EXPECT_EQ(b[base + 3 * x], px.blue());
        EXPECT_EQ(b[base + 3 * x + 1], px.green());
        EXPECT_EQ(b[base + 3 * x + 2], px.red());
      }
      for (size_t f = 3 * c.w; f < c.stride; ++f) EXPECT_EQ(b[base + f], 0) << "filler";
    }
  }
  // A picture with alpha goes as 24-bit pixels too.
  QImage argb(3, 1, QImage::Format_ARGB32);
  argb.fill(QColor(10, 20, 30));
  const auto b = clipboard_dib::build(argb);
  // The three channels differ, so the bytes 30, 20, 10 prove the order blue, green, red.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.begin() + 43), (std::vector<uint8_t>{30, 20, 10}));
  EXPECT_THROW(clipboard_dib::build(QImage()), std::invalid_argument);
}

TEST(ClipboardDib, StrideIn64Bits) {
  EXPECT_EQ(clipboard_dib::row_stride(3), 12u);
  // 0x7fffffff * 3 = 6442450941, rounded up to a multiple of four gives 6442450944. Both numbers
  // would wrap in 32 bits.
  EXPECT_EQ(clipboard_dib::row_stride(0x7fffffffULL), 6442450944ULL);  // past 32 bits
}

// ---- blur rectangles -----------------------------------------------------------

TEST(BlurRect, MapsOrdersAndCutsToThePicture) {
  using editor_compose::ImagePlacement;
  const QSize pic(200, 100);
  // A corner is moved by the placement's offset, scaled by picture size over shown size and cut to
  // the picture; the end corner is exclusive. In the half size row (15 - 10) * 200 / 100 = 10 and
  // (35 - 10) * 2 = 50, so the rectangle starts at 10 and is 40 wide. In the larger row 61 / 2 =
  // 30.5 ends at 30, which leaves 20. A side of one pixel gives no rectangle, two pixels are
  // enough.
  struct Case {
    const char* what;
    ImagePlacement at;
    QPoint start, end;
    std::optional<QRect> rect;
  } cases[] = {
      {"plain", {0, 0, 200, 100}, {10, 20}, {50, 60}, QRect(10, 20, 40, 40)},
      {"corners reversed", {0, 0, 200, 100}, {50, 60}, {10, 20}, QRect(10, 20, 40, 40)},
      {"offset", {30, 40, 200, 100}, {40, 50}, {80, 90}, QRect(10, 10, 40, 40)},
      {"half display size", {10, 20, 100, 50}, {15, 25}, {35, 45}, QRect(10, 10, 40, 40)},
      {"to the last column and row", {0, 0, 200, 100}, {150, 50}, {400, 300}, QRect(150, 50, 50, 50)},
      {"exactly to the edges", {0, 0, 200, 100}, {0, 0}, {200, 100}, QRect(0, 0, 200, 100)},
      {"beyond the top left", {0, 0, 200, 100}, {-30, -30}, {5, 5}, QRect(0, 0, 5, 5)},
      {"one pixel wide", {0, 0, 200, 100}, {10, 10}, {11, 40}, std::nullopt},
      {"two by two", {0, 0, 200, 100}, {10, 10}, {12, 12}, QRect(10, 10, 2, 2)},
      {"wholly outside", {0, 0, 200, 100}, {250, 10}, {300, 40}, std::nullopt},
      {"shown larger", {0, 0, 400, 200}, {20, 20}, {61, 61}, QRect(10, 10, 20, 20)},
  };
  for (const auto& c : cases) {
    AnnotationItem item;
    item.type = "blur";
    item.start = c.start;
    item.end = c.end;
    EXPECT_EQ(editor_compose::blur_rect_in_image(item, c.at, pic), c.rect) << c.what;
  }
  // An item with no start and end must give an empty result, not a read of missing corners.
  AnnotationItem cornerless;
  cornerless.type = "blur";
  EXPECT_EQ(editor_compose::blur_rect_in_image(cornerless, {0, 0, 200, 100}, pic), std::nullopt);
}

// ---- composition ---------------------------------------------------------------

AnnotationItem item_of(const QString& type, QPoint a, QPoint b) {
  AnnotationItem it;
  it.type = type;
  it.start = a;
  it.end = b;
  return it;
}

// Stands in for the view's drawing: fills the item's rectangle opaque red.
void fill_red(QPainter& p, const AnnotationItem& it) {
  // Both corners are read unchecked, so the item must have them. The fill excludes the end corner:
  // {20, 20} to {40, 40} covers the pixels 20 to 39.
  p.fillRect(QRectF(QPointF(*it.start), QPointF(*it.end)).normalized(), QColor(255, 0, 0));
}

// Looks for the exact colour, so a red that the blur has mixed with its neighbours does not count.
bool has_pure_red(const QImage& img, const QRect& r) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.pixelColor(x, y) == QColor(255, 0, 0)) return true;
  return false;
}

TEST(Composition, ItemsAndBlursInTheViewsOrder) {
  const QImage original = sample(120, 80);
  const editor_compose::ImagePlacement at{0, 0, 120, 80};
  // The region is copied from `source` and the result drawn into `img`, as compose hands them
  // over. The optional is read unchecked, which holds here because the cover lies inside the
  // picture.
  auto blur = [&](QImage& img, const QImage& source, const AnnotationItem& it) {
    const QRect r = *editor_compose::blur_rect_in_image(it, at, img.size());
    const QImage out = editor_blur::blur_image_region(source.copy(r), 20, 20);
    QPainter p(&img);
    p.drawImage(r.topLeft(), out);
  };
  // The mark lies wholly inside the cover, so after blurring no part of it may be left sharp at
  // the edge.
  const auto mark = item_of("rectangle", {20, 20}, {40, 40});
  const auto cover = item_of("blur", {10, 10}, {60, 60});

  // Blurred over: no pixel of the mark survives.
  const QImage hidden = editor_compose::compose(original, {mark, cover}, at, fill_red, blur);
  EXPECT_FALSE(has_pure_red(hidden, QRect(10, 10, 50, 50)));
  // Guards against a composition that passes the check above by simply leaving out both items.
  EXPECT_NE(hidden.pixelColor(30, 30), original.pixelColor(30, 30));
  // Drawn over the blur: the mark shows.
  const QImage shown = editor_compose::compose(original, {cover, mark}, at, fill_red, blur);
  EXPECT_EQ(shown.pixelColor(30, 30), QColor(255, 0, 0));
  // Outside every item the picture is untouched; the original is never changed.
  EXPECT_EQ(hidden.pixelColor(100, 70), original.pixelColor(100, 70));
  EXPECT_EQ(original, sample(120, 80));

  const QImage none = editor_compose::compose(original, {}, at, fill_red, blur);
  EXPECT_EQ(none, original);
  // Even with nothing to draw the result has its own pixels; shared ones would make it an alias of
  // the original.
  EXPECT_NE(none.constBits(), original.constBits());

  // A mapping to image pixels: shown at half size, the mark covers twice the pixels.
  const QImage scaled = editor_compose::compose(original, {item_of("rectangle", {15, 15}, {25, 25})},
                                                {5, 5, 60, 40}, fill_red, blur);
  // The picture is 120 wide and shown 60 wide, so the factor is 2: (15 - 5) * 2 = 20 and (25 - 5)
  // * 2 = 40. The mark covers the pixels 20 to 39; the probes keep one pixel away from its edges.
  EXPECT_EQ(scaled.pixelColor(21, 21), QColor(255, 0, 0));
  EXPECT_EQ(scaled.pixelColor(38, 38), QColor(255, 0, 0));
  EXPECT_EQ(scaled.pixelColor(41, 41), original.pixelColor(41, 41));

  auto failing = [](QImage&, const QImage&, const AnnotationItem&) { throw std::runtime_error("blur failed"); };
  // An exception from the blur must come through to the caller, which would otherwise get a
  // picture with the covered part still readable.
  EXPECT_THROW(editor_compose::compose(original, {mark, cover}, at, fill_red, failing), std::runtime_error);
}

// ---- file names ----------------------------------------------------------------

TEST(ScreenshotFile, ExclusiveNamesTakeTheNextCounter) {
  const QString stamp = "2024-03-05_14-07-09";
  EXPECT_EQ(screenshot_file::stamp(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))), stamp);
  // The plain name is tried first, then _1, _2 and so on. A folder blocks a name just as a file
  // does, and a name that gets taken between the choice and the creation counts as taken too.
  struct Case {
    const char* what;
    QStringList files, folders;  // present before the save
    QStringList appearing;       // created by someone else just before our creation
    QString expected;
  } cases[] = {
      {"free", {}, {}, {}, "screenshot_2024-03-05_14-07-09.png"},
      {"plain name taken", {"screenshot_2024-03-05_14-07-09.png"}, {}, {}, "screenshot_2024-03-05_14-07-09_1.png"},
      {"folder of that name",
       {"screenshot_2024-03-05_14-07-09.png"},
       {"screenshot_2024-03-05_14-07-09_1.png"},
       {},
       "screenshot_2024-03-05_14-07-09_2.png"},
      {"appears meanwhile",
       {},
       {},
       {"screenshot_2024-03-05_14-07-09.png", "screenshot_2024-03-05_14-07-09_1.png"},
       "screenshot_2024-03-05_14-07-09_2.png"},
  };
  const QImage picture = sample(30, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("a/b");  // missing folders are made
    QDir().mkpath(dir);
    for (const auto& f : c.files) testutil::write_file(QDir(dir).filePath(f), "theirs");
    for (const auto& f : c.folders) QDir(dir).mkdir(f);
    QStringList appearing = c.appearing;
    // Called with the path about to be created. removeOne succeeds once for each name, so the
    // rival file appears right before the saver tries that name: first the plain one, then _1,
    // which leaves _2.
    auto before_create = [&](const QString& path) {
      const QString name = QFileInfo(path).fileName();
      if (appearing.removeOne(name)) testutil::write_file(path, "theirs");
    };
    const QString path = screenshot_file::save_png_exclusive(picture, dir, stamp, before_create);
    EXPECT_EQ(QFileInfo(path).fileName(), c.expected);
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB888), picture);
    // The rival files still hold their own text, so none was overwritten, including those that
    // appeared in the last moment.
    for (const auto& f : c.files + c.appearing) EXPECT_EQ(testutil::read_file(QDir(dir).filePath(f)), "theirs");
  }
  QTemporaryDir fresh;
  // The rows above made their folder beforehand; here the three missing levels are left to the
  // saver, which also runs without the hook.
  EXPECT_TRUE(QFileInfo::exists(screenshot_file::save_png_exclusive(picture, fresh.filePath("x/y/z"), stamp)));
}

TEST(ScreenshotFile, FailedWriteLeavesNoFile) {
  QTemporaryDir tmp;
  const QImage big = sample(600, 400);
  {
    // The limit has a block of its own, so it is lifted before the folder is inspected.
    testutil::FileSizeLimit limit(2000);
    EXPECT_THROW(screenshot_file::save_png_exclusive(big, tmp.path(), "s"), std::runtime_error);
  }
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// ---- the editor's save, copy and close -----------------------------------------

struct Host : EditorHost {
  // The editor reports to its host through these overrides; the two lists keep the texts and the
  // window calls in order, for comparison as a whole.
  QStringList statuses;
  QStringList calls;
  bool visible = false;
  void update_status(const QString& text) override { statuses << text; }
  void update_editor_settings(const QString&, int, const QString&) override {}
  void show() override {
    calls << "show";
    // isVisible() returns this flag, so after show() the editor sees a visible window.
    visible = true;
  }
  void raise() override { calls << "raise"; }
  void activateWindow() override { calls << "activateWindow"; }
  bool isVisible() const override { return visible; }
};

// Answers every error box that opens, remembering its title and text.
struct BoxCatcher {
  // Declared before the timer and so destroyed after it; the timer's handler writes to this list.
  QStringList boxes;
  QTimer timer;
  BoxCatcher() {
    // A modal box holds its caller in a nested event loop. The timer keeps firing inside that loop
    // and closes the box from there, so a test can call save_image() directly and get control
    // back.
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes << box->windowTitle() + "|" + box->text();
        box->done(0);
      }
    });
    timer.start();
  }
};

class ExportEditor : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::reset(); }
  // Opens an editor whose picture sits at offset 0 and is shown at its own size, so item
  // coordinates equal image pixels until a test changes the placement.
  AreaOverlayEditorQt* open(const QString& save_dir, const QImage& img = sample(160, 100)) {
    AreaOverlayEditorQt::Options opts;
    opts.main_app = &host;
    // Closing would otherwise bring the host forward and add entries to its calls.
    opts.show_window_after = false;
    auto* e = new AreaOverlayEditorQt(nullptr, img, Bbox{0, 0, img.width(), img.height()}, save_dir, opts);
    e->offset_x = 0;
    e->offset_y = 0;
    e->display_width = img.width();
    e->display_height = img.height();
    editor = e;
    return e;
  }
  // The editor goes first, since it holds a pointer to the host, a member of this fixture. Only
  // then is the simulated platform reset, so that no state reaches the next test.
  void TearDown() override {
    if (editor) editor->close();
    testutil::wait_until([&] { return editor.isNull(); });
    platform::sim::reset();
  }
  // Serves both ways: a true result proves that the editor is gone, and a false one after a short
  // timeout such as 300 ms shows that it stayed open.
  bool closed(int timeout_ms = 3000) { return testutil::wait_until([&] { return editor.isNull(); }, timeout_ms); }
  Host host;
  QPointer<AreaOverlayEditorQt> editor;
  QTemporaryDir tmp;
};

TEST_F(ExportEditor, BlurScalesWithThePictureAndReachesTheLastColumnAndRow) {
  // The radius grows with picture width over shown width: 160 / 80 = 2 turns the default of 20
  // into 40 and an item's own 9 into 18. A picture shown larger has the factor 160 / 320 = 0.5,
  // but the radius stays at 20 and is not reduced.
  struct Case {
    const char* what;
    int display_w, display_h;
    std::optional<int> item_radius;
    int expected_radius;
  } cases[] = {
      {"same size", 160, 100, std::nullopt, 20},
      {"shown at half size", 80, 50, std::nullopt, 40},
      {"shown larger", 320, 200, std::nullopt, 20},
      {"own radius", 80, 50, 9, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* e = open(tmp.path());
    e->display_width = c.display_w;
    e->display_height = c.display_h;
    std::vector<int> radii;
    // Replaces the real blur with a flat colour, so that a touched pixel is known exactly, and
    // records the radius it was given. It refers to a local of this round, which is why the editor
    // is closed before the round ends.
    e->_export_blur = [&](const QImage& region, int radius) {
      radii.push_back(radius);
      QImage out(region.size(), QImage::Format_RGB888);
      out.fill(QColor(1, 2, 3));
      return out;
    };
    AnnotationItem blur = item_of("blur", {-10, -10}, {1000, 1000});  // beyond every edge
    blur.radius = c.item_radius;
    QImage img = sample(160, 100);
    const uchar* bits = img.constBits();
    QImage& same = e->apply_blur_to_image(img, blur);
    // The picture is changed in place: the same buffer comes back, not a detached copy.
    EXPECT_EQ(same.constBits(), bits);
    EXPECT_EQ(radii, std::vector<int>{c.expected_radius});
    // Hard edges: every pixel takes the blurred value, the last column and row too.
    for (QPoint p : {QPoint(0, 0), QPoint(159, 0), QPoint(0, 99), QPoint(159, 99), QPoint(80, 50)})
      EXPECT_EQ(img.pixelColor(p), QColor(1, 2, 3)) << p.x() << "," << p.y();
    e->close();
    // open() points `editor` at the next window, so a window still alive here would no longer be
    // tracked.
    ASSERT_TRUE(closed());
  }
}

// The view as the window shows it, at `ratio` device pixels per logical pixel.
QImage render_view(AreaOverlayEditorQt* e, double ratio) {
  QImage img(e->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  // The ratio is set before rendering, so the view paints in logical units and still fills all
  // device pixels.
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::black);
  // Empty flags leave out the window background and the child widgets that render() draws by
  // default, so only the view's own painting is compared.
  e->render(&img, QPoint(), QRegion(), {});
  return img;
}

// Empty when `file` equals the view's pixels over the picture wherever the
// view draws no marks of its own; else how many differ and the first one.
std::string differences(const QImage& view, const QImage& file, double ratio, QPoint offset, const QRect& blur,
                        int frame_margin) {
  int count = 0;
  std::string first;
  for (int y = 0; y < file.height(); ++y)
    for (int x = 0; x < file.width(); ++x) {
      // Coordinates are relative to the picture's corner and in logical units, so the margins
      // below mean the same at each ratio.
      const QPointF logical(x / ratio, y / ratio);
      // The frame and handles along the picture's edges, the blur's outline.
      if (!QRectF(QPointF(frame_margin, frame_margin),
                  QPointF(file.width() / ratio - frame_margin, file.height() / ratio - frame_margin))
               .contains(logical))
        continue;
      const QRectF outline = QRectF(blur.translated(-offset));
      // Skips a band of three units on both sides of the blur's outline; the inside of the blur is
      // still compared.
      if (outline.adjusted(-3, -3, 3, 3).contains(logical) && !outline.adjusted(3, 3, -3, -3).contains(logical))
        continue;
      // Turns the picture's corner into device pixels: an offset of 25 at ratio 1.5 is 37.5 and
      // becomes 38. One pixel off here would make nearly the whole picture differ.
      const QPoint device_offset(int(std::lround(offset.x() * ratio)), int(std::lround(offset.y() * ratio)));
      const QColor a = view.pixelColor(device_offset + QPoint(x, y));
      const QColor b = file.pixelColor(x, y);
      // rgb() leaves out the transparency, so the opaque file and the view's premultiplied image
      // can be compared directly.
      if (a.rgb() == b.rgb()) continue;
      if (count++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": view " + a.name().toStdString() + ", file " +
                b.name().toStdString();
    }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first;
}

TEST_F(ExportEditor, SavedPictureIsWhatTheViewShowsUnderAndOverABlur) {
  const QRect blur_rect(140, 125, 120, 60);  // window coordinates
  AnnotationItem arrow = item_of("arrow", {115, 115}, {285, 190});
  arrow.color = QColor(Qt::red);
  arrow.width = 6;
  arrow.style = QStringLiteral("Обычная");
  AnnotationItem rectangle = item_of("rectangle", {150, 135}, {230, 172});
  rectangle.color = QColor(0, 200, 0);
  rectangle.width = 6;
  AnnotationItem text;
  text.type = "text";
  text.rect = QRect(150, 130, 120, 50);
  text.pos = QPoint(150, 130);
  text.text = QStringLiteral("Текст\nвторой");
  text.color = QColor(20, 40, 250);
  text.size = 14;
  // QRect's bottomRight() is the last pixel inside, here (259, 184). The item's end corner is
  // exclusive, so one is added to reach (260, 185) and keep the size of 120 x 60.
  AnnotationItem blur = item_of("blur", blur_rect.topLeft(), blur_rect.bottomRight() + QPoint(1, 1));
  blur.radius = 20;

  struct Case {
    const char* what;
    AnnotationItem item;
    // The list is drawn from first to last, so an item under the blur stands before it.
    bool under;
    double ratio;
  } cases[] = {
      {"arrow under", arrow, true, 1.0},      {"arrow over", arrow, false, 1.0},
      {"rectangle under", rectangle, true, 1.0}, {"rectangle over", rectangle, false, 1.0},
      {"text under", text, true, 1.0},        {"text over", text, false, 1.0},
      {"arrow under", arrow, true, 1.5},      {"arrow over", arrow, false, 1.5},
      {"rectangle under", rectangle, true, 1.5}, {"rectangle over", rectangle, false, 1.5},
      {"text under", text, true, 1.5},        {"text over", text, false, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " at ratio " << c.ratio);
    // The picture grows with the ratio while the area stays 200 x 100: at 1.5 it has 300 x 150
    // pixels, one for each device pixel of the view. The comparison needs this one-to-one match.
    const QImage picture = sample(int(200 * c.ratio), int(100 * c.ratio));
    AreaOverlayEditorQt::Options opts;
    opts.main_app = &host;
    auto* e = new AreaOverlayEditorQt(nullptr, picture, Bbox{100, 100, 300, 200}, tmp.path(), opts);
    editor = e;
    QApplication::processEvents();
    // The whole comparison rests on the picture being shown at 200 x 100, so another size stops
    // the test here.
    ASSERT_EQ(QSize(e->display_width, e->display_height), QSize(200, 100));
    const QPoint offset(e->offset_x, e->offset_y);
    e->drawn_items = c.under ? QList<AnnotationItem>{c.item, blur} : QList<AnnotationItem>{blur, c.item};
    // The items above are placed for a picture whose corner is at (100, 100).
    editor_interaction::shift_items(e->drawn_items, offset - QPoint(100, 100));
    const QImage view = render_view(e, c.ratio);
    const QImage file = e->compose_final_image();
    ASSERT_EQ(file.size(), picture.size());
    // The 24 units along the border leave out the frame and the handles. An empty string means no
    // difference; otherwise the message names the count and the first pixel.
    EXPECT_EQ(differences(view, file, c.ratio, offset, blur_rect.translated(offset - QPoint(100, 100)), 24), "");
    // The blur did happen.
    EXPECT_NE(file.pixelColor(QPoint(int(60 * c.ratio), int(55 * c.ratio))),
              picture.pixelColor(QPoint(int(60 * c.ratio), int(55 * c.ratio))));
    e->close();
    ASSERT_TRUE(closed());
  }
}

TEST_F(ExportEditor, FailedBlurFailsSaveAndCopyAndKeepsTheEditorOpen) {
  auto* e = open(tmp.path());
  e->_export_blur = [](const QImage&, int) -> QImage { throw std::runtime_error("no memory for the blur"); };
  e->drawn_items = {item_of("blur", {10, 10}, {60, 60})};
  // Makes the copy take the simulated Windows path, so that the empty call list below says
  // something.
  platform::sim::set_windows(true);
  BoxCatcher boxes;
  e->save_image();
  e->copy_to_clipboard();
  EXPECT_EQ(boxes.boxes, (QStringList{"Ошибка|Не удалось сохранить изображение: no memory for the blur",
                                      "Ошибка|Не удалось скопировать: no memory for the blur"}));
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  // No clipboard call at all: the picture is composed before the clipboard is touched, so a failed
  // blur leaves its former contents alone.
  EXPECT_TRUE(platform::sim::clipboard_calls().empty());
  EXPECT_TRUE(host.statuses.isEmpty());
  EXPECT_FALSE(closed(300));
  // The drawing survives both failures, so the user can go on from the same state.
  EXPECT_EQ(e->drawn_items.size(), 1);
}

TEST_F(ExportEditor, SaveWritesThePictureReportsAndCloses) {
  const QImage img = sample(160, 100);
  // None of the three folder levels exists yet; the save has to make them.
  open(tmp.filePath("deep/er/shots"), img);
  editor->save_image();
  ASSERT_TRUE(closed());
  const QStringList files = QDir(tmp.filePath("deep/er/shots")).entryList({"screenshot_*.png"});
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^screenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$)").match(files[0]).hasMatch());
  const QImage saved(tmp.filePath("deep/er/shots/" + files[0]));
  EXPECT_FALSE(saved.hasAlphaChannel());
  // With nothing drawn the file must hold the original pixels. The conversion only evens out the
  // pixel format that loading chose.
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB888), img);
  // The report stays: closing does not replace it.
  EXPECT_EQ(host.statuses, QStringList{"Скриншот сохранён: " + files[0]});
}

TEST_F(ExportEditor, UnwritableFolderKeepsTheEditorOpenAndASecondSaveSucceeds) {
  const QString blocker = tmp.filePath("blocker");
  // A file stands where a folder is needed, so the path below it cannot be made.
  ASSERT_TRUE(testutil::write_file(blocker, "a file where the folder should be"));
  auto* e = open(blocker + "/shots");
  {
    BoxCatcher boxes;
    e->save_image();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].startsWith("Ошибка|Не удалось сохранить изображение: ")) << boxes.boxes[0].toStdString();
  }
  EXPECT_FALSE(closed(300));
  EXPECT_TRUE(host.statuses.isEmpty());
  {
    // A write cut short is not reported as saved either, and leaves nothing behind.
    ASSERT_TRUE(QFile::remove(blocker));
    BoxCatcher boxes;
    // Declared after the catcher and so lifted before it goes away. 100 bytes are too few for this
    // PNG, so the write starts and then fails.
    testutil::FileSizeLimit limit(100);
    e->save_image();
    EXPECT_EQ(boxes.boxes.size(), 1);
  }
  EXPECT_FALSE(closed(300));
  EXPECT_TRUE(QDir(blocker + "/shots").entryList(QDir::Files).isEmpty());
  // The same editor saves for the third time, now without an obstacle: the earlier failures must
  // not have spent or changed its state.
  e->save_image();
  ASSERT_TRUE(closed());
  const QStringList saved = QDir(blocker + "/shots").entryList({"*.png"});
  ASSERT_EQ(saved.size(), 1);
  // Exactly one report, so neither failed attempt told the host anything.
  EXPECT_EQ(host.statuses, QStringList{"Скриншот сохранён: " + saved[0]});
}

// A small tmpfs of its own under `dir`, full after a few kilobytes; unmounted when done.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const QString& dir) : path_(QFile::encodeName(dir)) {
    // Mounting needs rights that the test run may lack. The failure is kept as a state for the
    // caller to ask about instead of being thrown.
    if (::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=16k") == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    // Unmounts only what this object mounted; after a failed mount the path is an ordinary folder.
    if (mounted_) ::umount(path_.constData());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  QByteArray path_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(ExportEditor, SaveFailuresNameTheSystemsReason) {
  const QImage big = sample(600, 400);  // a PNG of far more than the room given
  const struct {
    const char* name;
    bool full_disk;  // else the file size limit
    int error;
  } cases[] = {{"full disk", true, ENOSPC}, {"file size limit", false, EFBIG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = tmp.filePath(QString::fromUtf8(c.name));
    ASSERT_TRUE(QDir().mkpath(dir));
    // Both are declared outside the inner block, so the disk stays mounted while the leftovers are
    // checked and is released at the end of the round, after the editor has closed.
    std::unique_ptr<SmallTmpfs> disk;
    std::unique_ptr<testutil::FileSizeLimit> limit;
    if (c.full_disk) {
      disk = std::make_unique<SmallTmpfs>(dir);
      if (!disk->mounted()) {
        // Leaves out only this row. GTEST_SKIP would return from the whole test and drop the file
        // size row with it.
        std::cout << "[  SKIPPED ] full disk: mounting a small tmpfs is not allowed here: " << disk->why() << "\n";
        continue;
      }
    }
    auto* e = open(dir, big);
    {
      BoxCatcher boxes;
      // The limit covers the save alone and is lifted right after it, before the test itself
      // writes anything. For the full disk row the pointer is empty and the reset does nothing.
      if (!c.full_disk) limit = std::make_unique<testutil::FileSizeLimit>(2000);
      e->save_image();
      limit.reset();
      ASSERT_EQ(boxes.boxes.size(), 1);
      // The text must be the system's own wording for the error and nothing more, so the error
      // code has to survive the clean-up between the failed write and the message.
      EXPECT_EQ(boxes.boxes[0],
                "Ошибка|Не удалось сохранить изображение: " + QString::fromLocal8Bit(std::strerror(c.error)));
    }
    EXPECT_FALSE(closed(300));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty()) << "nothing half-written is left";
    e->close();
    ASSERT_TRUE(closed());
  }
}

TEST(ScreenshotFile, AFolderThatCannotBeMadeNamesTheReason) {
  QTemporaryDir tmp;
  ASSERT_TRUE(testutil::write_file(tmp.filePath("file"), "x"));
  // A plain try instead of EXPECT_THROW, because the message is checked too. A parent that is a
  // file gives ENOTDIR, and only the end of the text is compared, so the words before it may
  // change.
  try {
    screenshot_file::save_png_exclusive(sample(8, 8), tmp.filePath("file/shots"), "s");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << e.what();
  }
}

TEST_F(ExportEditor, CopyPlacesTheBitmapOnTheWindowsClipboard) {
  platform::sim::set_windows(true);
  // An odd width on purpose: 33 * 3 = 99 bytes need one byte of filler, so the comparison covers
  // the padding as well.
  const QImage img = sample(33, 21);
  open(tmp.path(), img);
  editor->copy_to_clipboard();
  ASSERT_TRUE(closed());
  EXPECT_EQ(platform::sim::clipboard_dib(), clipboard_dib::build(img));
  EXPECT_EQ(host.statuses, QStringList{"Скриншот скопирован в буфер обмена"});
}

TEST_F(ExportEditor, CopyFailuresShowTheErrorAndKeepTheEditorOpen) {
  platform::sim::set_windows(true);
  auto* e = open(tmp.path());
  BoxCatcher boxes;
  // Windows takes over the memory block only when SetClipboardData succeeds. After a failure the
  // block still belongs to the caller, so the count of leaked blocks shows whether it was freed.
  platform::sim::fail_clipboard_call("SetClipboardData");
  e->copy_to_clipboard();
  EXPECT_EQ(platform::sim::leaked_clipboard_blocks(), 0);
  // Now the clipboard itself cannot be had. For this second failure only the title of the box is
  // fixed.
  platform::sim::set_clipboard_available(false);
  e->copy_to_clipboard();
  ASSERT_EQ(boxes.boxes.size(), 2);
  EXPECT_TRUE(boxes.boxes[0].startsWith("Ошибка|Не удалось скопировать: SetClipboardData failed"));
  EXPECT_TRUE(boxes.boxes[1].startsWith("Ошибка|")) << boxes.boxes[1].toStdString();
  EXPECT_FALSE(closed(300));
  EXPECT_TRUE(host.statuses.isEmpty());
}

TEST_F(ExportEditor, EveryCloseEndsInTheOneHandling) {
  // The host is brought forward only if that was asked for and it is not visible already: of the
  // three rows only the first expects calls, in the order show, raise, activateWindow.
  struct Case {
    bool show_after, visible;
    QStringList calls;
  } cases[] = {
      {true, false, {"show", "raise", "activateWindow"}},
      {true, true, {}},
      {false, false, {}},
  };
  for (const auto& c : cases) {
    // Assigns into the same object, so its address stays valid for the editors that get a pointer
    // to it.
    host = Host{};
    host.visible = c.visible;
    auto* e = open(tmp.path());
    // open() switches this off, so the row's value is set on the finished editor.
    e->show_window_after = c.show_after;
    e->_transition_defer_hide = true;
    QKeyEvent other(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
    QApplication::sendEvent(e, &other);
    // Control+S neither closes the window nor saves: the status list at the end of the round holds
    // only the closing text.
    EXPECT_FALSE(closed(300));
    // Escape closes with a modifier held down too.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
    QApplication::sendEvent(e, &esc);
    // Reads the editor after it was told to close. That works only because its deletion waits for
    // the event loop, and closed() must therefore come after this line.
    EXPECT_FALSE(e->_transition_defer_hide);
    ASSERT_TRUE(closed());
    EXPECT_EQ(host.statuses, QStringList{"Готов к работе"});
    EXPECT_EQ(host.calls, c.calls);
  }
  // The recording's area choice has nobody to report to.
  auto* e = new AreaOverlayEditorQt(nullptr, sample(50, 50), Bbox{0, 0, 50, 50}, tmp.path());
  editor = e;
  // A fresh host, so that the empty status list below belongs to this close and not to the rows
  // above. This editor was opened without options and so knows no host.
  host = Host{};
  e->close();
  ASSERT_TRUE(closed());
  EXPECT_TRUE(host.statuses.isEmpty());
}

}  // namespace
