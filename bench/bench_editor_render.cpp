// Editor painting costs (offscreen platform, painting into a picture of the
// window's device size, as the translucent window's backing store is):
//  - the selection overlay with a drag in progress, whole window and only the
//    region a pointer move damages, at 1920x1080 and 3840x2160, ratio 1 and 1.5;
//  - the editor view with 21, 22 and 30 placed blurs of 400x300 (every placed
//    blur stays cached, so all three stay near the 21-blur figure);
//  - the region blur on 1920x1080 at radius 6, 20, 60;
//  - a pen stroke of 10,000 points repainted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <cmath>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"

#include "support/bench_main.h"

namespace {

using Bbox = AreaOverlayEditorQt::Bbox;

QImage noise(int w, int h) {
  QRandomGenerator rng(5);
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    uchar* row = img.scanLine(y);
    for (int i = 0; i < 3 * w; ++i) row[i] = static_cast<uchar>(rng.bounded(256));
  }
  return img;
}

void close_editor(AreaOverlayEditorQt* e) {
  QPointer<AreaOverlayEditorQt> guard(e);
  e->close();
  while (guard) QCoreApplication::processEvents();
}

QImage target_for(const QWidget* w, double ratio) {
  QImage img(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  img.fill(0);
  return img;
}

AreaOverlayEditorQt* selection_editor(int w, int h, double ratio) {
  const QRect geom(0, 0, w, h);
  // Screen grabs arrive as 32-bit RGB.
  QPixmap frozen = QPixmap::fromImage(noise(int(w * ratio), int(h * ratio)).convertToFormat(QImage::Format_RGB32));
  frozen.setDevicePixelRatio(ratio);
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  opts.selection_allowed_rect = geom;
  opts.selection_screen_tiles = {ScreenTile{frozen, frozen, geom, ratio}};
  auto* e = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  QCoreApplication::processEvents();
  return e;
}

// args: width, height, ratio x 100, damage only (0/1)
void BM_SelectionOverlayDrag(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const double ratio = state.range(2) / 100.0;
  const bool damage_only = state.range(3) != 0;
  auto* e = selection_editor(w, h, ratio);
  QImage target = target_for(e, ratio);
  int i = 0;
  for (auto _ : state) {
    const std::optional<QRect> before = e->selection_rect;
    e->selection_rect = QRect(QPoint(200, 200), QPoint(w / 2 + (i % 400), h / 2 + (i % 300)));
    ++i;
    const QRegion region = damage_only ? e->selection_overlay_damage(before, e->selection_rect) : QRegion(e->rect());
    e->render(&target, QPoint(), region, {});
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["damage_only"] = damage_only;
  close_editor(e);
}
BENCHMARK(BM_SelectionOverlayDrag)
    ->ArgsProduct({{1920}, {1080}, {100, 150}, {0, 1}})
    ->ArgsProduct({{3840}, {2160}, {100, 150}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// args: number of distinct 400x300 blurs
void BM_EditorViewBlurs(benchmark::State& state) {
  const int n = int(state.range(0));
  auto* e = new AreaOverlayEditorQt(nullptr, noise(1920, 1080), Bbox{0, 0, 1920, 1080}, "/tmp");
  QCoreApplication::processEvents();
  for (int k = 0; k < n; ++k) {
    const QPoint a(20 + 60 * (k % 8), 20 + 80 * (k / 8));
    e->drawn_items << AnnotationItem{.type = "blur", .start = a, .end = a + QPoint(400, 300), .radius = 20};
  }
  QImage target = target_for(e, 1.0);
  e->render(&target, QPoint(), QRegion(), {});  // fills the cache
  for (auto _ : state) {
    e->render(&target, QPoint(), QRegion(), {});
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["cached"] = double(e->blur_cache.size());
  close_editor(e);
}
BENCHMARK(BM_EditorViewBlurs)->Arg(0)->Arg(21)->Arg(22)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_BlurImageRegion(benchmark::State& state) {
  const QImage src = noise(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(editor_blur::blur_image_region(src, int(state.range(0)), 20));
}
BENCHMARK(BM_BlurImageRegion)->Arg(6)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);

void BM_PenStroke10000(benchmark::State& state) {
  auto* e = new AreaOverlayEditorQt(nullptr, noise(1920, 1080), Bbox{0, 0, 1920, 1080}, "/tmp");
  QCoreApplication::processEvents();
  QList<QPoint> points;
  // A wandering hand-drawn stroke: short steps, as pointer moves give.
  for (int k = 0; k < 10000; ++k)
    points << QPoint(100 + int(k * 0.17), 540 + int(300 * std::sin(k / 200.0)));
  e->drawn_items << AnnotationItem{.type = "pen", .points = points, .color = QColor(Qt::red), .width = 6};
  QImage target = target_for(e, 1.0);
  for (auto _ : state) {
    e->render(&target, QPoint(), QRegion(), {});
    benchmark::DoNotOptimize(target.constBits());
  }
  close_editor(e);
}
BENCHMARK(BM_PenStroke10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {.offscreen = true}); }
