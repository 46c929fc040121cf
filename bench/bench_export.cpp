// The finished screenshot: composition (five items, two blurs) plus PNG
// encoding of a desktop-like picture at 1920x1080 and 3840x2160 (the latter
// shown at half size, so its blurs run at twice the radius), and the PNG
// encoder's time and size per zlib level, against zlib's default level (6),
// which is how the level of screenshot_file::write_png was chosen.
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/core/area_overlay_editor/imaging_module/mat_view.h"

#include "app/core/area_overlay_editor/blur.h"
#include "app/core/area_overlay_editor/composition.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/screenshot_file.h"

#include "support/bench_main.h"

namespace {

// A desktop: wallpaper gradient, windows with title bars, text and rules, and
// a photo-like patch (smoothed noise) in one window.
QImage desktop(int w, int h, bool with_photo = true) {
  QImage img(w, h, QImage::Format_RGB888);
  // Layout numbers below are for a 1920-wide picture; k is 1 there and 2 at 3840, so the 13-pixel
  // font becomes 26. Only the width sets it, so the height must keep the same proportions.
  const double k = w / 1920.0;
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient wall(0, 0, w, h);
  wall.setColorAt(0, QColor(30, 60, 110));
  wall.setColorAt(1, QColor(120, 40, 90));
  p.fillRect(img.rect(), wall);
  QFont font("Arial");
  font.setPixelSize(static_cast<int>(13 * k));
  p.setFont(font);
  const QRect windows[] = {{40, 40, 900, 620}, {700, 200, 1000, 700}, {120, 700, 700, 340}};
  int n = 0;
  for (QRect r : windows) {
    // The loop variable is a copy, so the table stays unscaled; QRect takes ints, so fractions are
    // dropped.
    r = QRect(r.x() * k, r.y() * k, r.width() * k, r.height() * k);
    p.fillRect(r, QColor(250, 250, 250));
    p.fillRect(QRect(r.x(), r.y(), r.width(), 32 * k), QColor(60, 63, 70));
    p.setPen(Qt::white);
    p.drawText(r.adjusted(10 * k, 8 * k, 0, 0), "Документ " + QString::number(++n) + " — редактор");
    p.setPen(QColor(40, 40, 40));
    // Baselines start 50 units below the window's top, clear of the 32-unit title bar, and stop 20
    // short of the bottom. The first window at k = 1 runs from y = 90 to 630, which gives 28
    // lines.
    for (int y = r.y() + 50 * k, line = 0; y < r.bottom() - 20 * k; y += 20 * k, ++line) {
      p.drawText(QPoint(r.x() + 16 * k, y),
                 QString("%1. Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod %2")
                     .arg(line)
                     .arg(line * 37 % 1000));
      if (line % 5 == 0) p.fillRect(QRect(r.right() - 180 * k, y - 12 * k, 150 * k, 14 * k), QColor(70, 130, 200));
    }
  }
  // Painting has to be finished before the pixels are written directly through cv::Mat below.
  p.end();
  if (!with_photo) return img;
  // The photo-like patch.
  const QRect photo(760 * k, 260 * k, 420 * k, 300 * k);
  cv::Mat patch(photo.height(), photo.width(), CV_8UC3);
  cv::randu(patch, 0, 255);
  // An empty kernel size makes OpenCV derive it from sigma. Sigma grows with k (3, then 6), so the
  // grain keeps its size relative to the picture.
  cv::GaussianBlur(patch, patch, cv::Size(0, 0), 3 * k);
  // copyTo keeps dst's memory only while size and type match; the patch must stay photo-sized
  // CV_8UC3, or it would land in a new buffer instead of the picture.
  cv::Mat dst = mat_view(img)(cv::Rect(photo.x(), photo.y(), photo.width(), photo.height()));
  patch.copyTo(dst);
  return img;
}

AnnotationItem two_point(const char* type, QPoint a, QPoint b) {
  AnnotationItem it;
  it.type = type;
  it.start = a;
  it.end = b;
  it.color = QColor(230, 30, 30);
  it.width = 4;
  return it;
}

// Five drawn items and two blurs, in window coordinates of a 1920x1080 view.
QList<AnnotationItem> items() {
  AnnotationItem pen;
  pen.type = "pen";
  pen.points = QList<QPoint>{{300, 300}, {340, 320}, {380, 310}, {420, 360}, {470, 340}, {520, 400}};
  pen.color = QColor(30, 200, 30);
  pen.width = 3;
  AnnotationItem text;
  text.type = "text";
  text.rect = QRect(1000, 800, 500, 60);
  text.text = "Здесь ошибка";
  text.color = QColor(230, 30, 30);
  text.size = 18;
  // The same area as the photo patch in desktop(), so this blur works on noisy content; blur2 lies
  // over text lines of the first window.
  AnnotationItem blur1 = two_point("blur", {760, 260}, {1180, 560});
  blur1.radius = 20;
  AnnotationItem blur2 = two_point("blur", {100, 120}, {700, 240});
  blur2.radius = 20;
  // The rectangle frames blur2 with a margin of 20 on each side.
  return {two_point("arrow", {200, 600}, {600, 400}), two_point("rectangle", {80, 100}, {720, 260}), blur1,
          two_point("circle", {1300, 300}, {1600, 500}), pen, blur2, text};
}

// Draw callback for compose(). It reads the optional fields unchecked: two-point items need start
// and end, a pen needs points, text needs rect, text and size. Only colour and width have
// fallbacks. A type not listed, blur included, draws nothing.
void draw(QPainter& p, const AnnotationItem& it) {
  p.setPen(QPen(it.color.value_or(Qt::red), it.width.value_or(3), Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  if (it.type == "rectangle") {
    p.drawRect(QRect(*it.start, *it.end).normalized());
  } else if (it.type == "circle") {
    p.drawEllipse(QRect(*it.start, *it.end).normalized());
  } else if (it.type == "arrow") {
    p.drawLine(*it.start, *it.end);
    p.setBrush(p.pen().color());
    // The head's offsets are fixed, not turned with the line; they suit the arrow in items(),
    // which points up and to the right. Its tip (600, 400) gives the other corners (580, 404) and
    // (592, 418).
    p.drawPolygon(QPolygon({*it.end, *it.end + QPoint(-20, 4), *it.end + QPoint(-8, 18)}));
  } else if (it.type == "pen") {
    p.drawPolyline(QPolygon(*it.points));
  } else if (it.type == "text") {
    QFont f("Arial", *it.size, QFont::Bold);
    p.setFont(f);
    p.drawText(*it.rect, Qt::AlignLeft | Qt::AlignTop, *it.text);
  }
}

QImage compose(const QImage& picture) {
  const editor_compose::ImagePlacement at{0, 0, 1920, 1080};
  const double s = editor_compose::blur_scale(at, picture.size());
  // Reads the area from source and writes the result to the same place in img. The rectangle is
  // dereferenced unchecked, so a blur item must overlap the picture. At 3840 wide the scale is 2,
  // and radius 20 becomes 40.
  auto blur = [&](QImage& img, const QImage& source, const AnnotationItem& it) {
    const QRect r = *editor_compose::blur_rect_in_image(it, at, img.size());
    const QImage out =
        editor_blur::blur_image_region(source.copy(r), editor_blur::round_half_even(*it.radius * s), 20);
    cv::Mat dst = mat_view(img)(cv::Rect(r.x(), r.y(), r.width(), r.height()));
    mat_view_const(out).copyTo(dst);
  };
  return editor_compose::compose(picture, items(), at, draw, blur);
}

qint64 png_size(const QImage& img, int level) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "png");
  // Qt turns quality back into a level as (100 - quality) * 9 / 91, rounding down, so the inverse
  // must round up. Level 6 gives 554 / 9 = 61, quality 39, and 549 / 91 = 6 again; rounding down
  // to 60 would end at level 5.
  writer.setQuality(100 - (level * 91 + 8) / 9);
  if (!writer.write(img)) std::abort();
  return bytes.size();
}

// 1080 and 2160: desktops with a photo patch; 1081: 1080 lines of windows only.
const QImage& picture(int height) {
  // The first call builds all three pictures, whichever height is asked for, so callers fetch
  // theirs before the timed loop. Text drawing needs the application object, so don't call this
  // during static initialisation. Heights other than 1080 and 1081 get the 3840x2160 picture.
  static const QImage p1080 = desktop(1920, 1080);
  static const QImage p1081 = desktop(1920, 1080, false);
  static const QImage p2160 = desktop(3840, 2160);
  return height == 1080 ? p1080 : height == 1081 ? p1081 : p2160;
}

void BM_ComposeAndEncode(benchmark::State& state) {
  const QImage& pic = picture(static_cast<int>(state.range(0)));
  qint64 size = 0;
  for (auto _ : state) {
    const QImage done = compose(pic);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!screenshot_file::write_png(done, &buf)) std::abort();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  // Composed and encoded once more outside the loop, so the comparison adds nothing to the
  // reported time.
  const qint64 baseline = png_size(compose(pic), 6);
  state.counters["level"] = screenshot_file::png_compression_level();
  state.counters["png_kb"] = size / 1024.0;
  state.counters["vs_level6"] = static_cast<double>(size) / baseline;
}
BENCHMARK(BM_ComposeAndEncode)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Composition without encoding; subtracting it from BM_ComposeAndEncode at the same height leaves
// roughly the encoder's share.
void BM_ComposeOnly(benchmark::State& state) {
  const QImage& pic = picture(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(compose(pic).constBits());
}
BENCHMARK(BM_ComposeOnly)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond);

// Encoding alone per zlib level: the table the level was chosen from.
void BM_EncodeLevel(benchmark::State& state) {
  // Composed before the loop so that only encoding is timed. Argument 0 is the level, argument 1
  // the picture height.
  const QImage done = compose(picture(static_cast<int>(state.range(1))));
  const int level = static_cast<int>(state.range(0));
  qint64 size = 0;
  for (auto _ : state) size = png_size(done, level);
  state.counters["png_kb"] = size / 1024.0;
  state.counters["vs_level6"] = static_cast<double>(size) / png_size(done, 6);
}
BENCHMARK(BM_EncodeLevel)->ArgsProduct({{0, 1, 2, 3, 6, 9}, {1080, 1081}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLevel)->ArgsProduct({{1, 2, 3, 6}, {2160}})->Unit(benchmark::kMillisecond);

// OpenCV's encoder: Sub filter and zlib level 1 unless a level is given, with
// the strategy asked for (0 default, 1 filtered, 3 run-length).
void BM_EncodeOpenCV(benchmark::State& state) {
  const QImage done = compose(picture(static_cast<int>(state.range(1))));
  const int strategy = static_cast<int>(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    cv::Mat bgr;
    // imencode expects BGR order, so the conversion is part of this encoder's cost and stays
    // inside the timed loop.
    cv::cvtColor(mat_view_const(done), bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> out;
    std::vector<int> params = {cv::IMWRITE_PNG_STRATEGY, strategy};
    // This replaces the list rather than adding to it: with a level given, the strategy argument
    // has no effect. -1 means no level.
    if (state.range(2) >= 0) params = {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(state.range(2))};
    cv::imencode(".png", bgr, out, params);
    size = out.size();
  }
  state.counters["png_kb"] = size / 1024.0;
  // The baseline is Qt's level 6 on the same pixels, which makes this ratio comparable with the
  // one in BM_EncodeLevel.
  state.counters["vs_level6"] = static_cast<double>(size) / png_size(done, 6);
}
BENCHMARK(BM_EncodeOpenCV)->ArgsProduct({{0, 3}, {1080, 1081, 2160}, {-1}})->Unit(benchmark::kMillisecond);
// The 0 only fills the strategy slot here, since every run gives a level.
BENCHMARK(BM_EncodeOpenCV)->ArgsProduct({{0}, {1080, 2160}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
