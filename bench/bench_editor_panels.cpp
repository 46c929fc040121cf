// Costs of the editor's controls (offscreen platform): building the panels,
// placing them (done on every pointer move while an area is dragged), and the
// placement arithmetic alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPointer>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/panel_placement.h"

#include "support/bench_main.h"

namespace {

AreaOverlayEditorQt* open_editor() {
  QImage img(800, 500, QImage::Format_RGB888);
  img.fill(Qt::darkCyan);
  auto* e = new AreaOverlayEditorQt(nullptr, img, BBox{100, 100, 900, 600}, "/tmp");
  while (!e->tools_panel) QCoreApplication::processEvents();
  return e;
}

void BM_PlacementArithmetic(benchmark::State& state) {
  panel_placement::Input in;
  in.window = QSize(1920, 1080);
  in.available = QRect(0, 0, 1920, 1040);
  in.sizes = {52, QSize(40, 88), QSize(40, 40), QSize(40, 86)};
  in.handles_clearance = 18;
  int i = 0;
  for (auto _ : state) {
    in.anchor = QRect(i % 1500, (i * 7) % 1000, 300 + i % 600, 200 + i % 400);
    ++i;
    benchmark::DoNotOptimize(panel_placement::place(in));
  }
}
BENCHMARK(BM_PlacementArithmetic);

void BM_PositionPanels(benchmark::State& state) {
  AreaOverlayEditorQt* e = open_editor();
  int i = 0;
  for (auto _ : state) {
    e->offset_x = 100 + i % 50;
    ++i;
    e->position_panels();
  }
  e->close();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_PositionPanels)->Unit(benchmark::kMicrosecond);

// One full build of the four panels (what an area resize costs).
void BM_RebuildPanels(benchmark::State& state) {
  AreaOverlayEditorQt* e = open_editor();
  for (auto _ : state) {
    for (QPointer<QWidget>* w : {&e->tools_panel, &e->save_panel, &e->close_btn}) {
      (*w)->deleteLater();
      *w = nullptr;
    }
    e->create_panels();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  e->close();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_RebuildPanels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {.offscreen = true}); }
