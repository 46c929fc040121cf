// Editor document and pointer costs (offscreen, two 1920x1080 screens side by side):
//  - a history commit and an undo with 200 items, ten of them 1,000-point strokes;
//  - pen moves early and late in a 10,000-point stroke;
//  - one window growth step per pointer move of a handle drag.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include "app/core/area_overlay_editor.h"

#include "support/bench_main.h"

namespace {

using Bbox = AreaOverlayEditorQt::Bbox;

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(QColor(40, 80, 120));
  return img;
}

// The image lies on the right screen; the window covers that screen.
std::unique_ptr<AreaOverlayEditorQt> editor(const QString& tool) {
  AreaOverlayEditorQt::Options o;
  o.last_tool = tool;
  return std::make_unique<AreaOverlayEditorQt>(nullptr, picture(1200, 800), Bbox{2200, 100, 3400, 900}, "/tmp", o);
}

QList<AnnotationItem> document() {
  QList<AnnotationItem> items;
  for (int i = 0; i < 200; ++i) {
    AnnotationItem it;
    it.color = QColor(Qt::red);
    it.width = 6;
    if (i % 20 == 0) {
      it.type = "pen";
      QList<QPoint> pts;
      for (int k = 0; k < 1000; ++k) pts.append(QPoint(300 + k % 700, 200 + k / 3));
      it.points = pts;
    } else {
      it.type = "rectangle";
      it.start = QPoint(300 + i, 200 + i);
      it.end = QPoint(600 + i, 500 + i);
    }
    items.append(it);
  }
  return items;
}

void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Committing the 200th item (the release of a drawn rectangle).
void BM_HistoryCommit(benchmark::State& state) {
  auto e = editor("rectangle");
  const QList<AnnotationItem> base = document();
  for (auto _ : state) {
    state.PauseTiming();
    e->drawn_items = base.mid(0, 199);
    e->drawn_items.detach();
    e->history.clear();
    e->save_state();
    state.ResumeTiming();
    send(e.get(), QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton, Qt::LeftButton);
    send(e.get(), QEvent::MouseMove, {600, 500}, Qt::NoButton, Qt::LeftButton);
    send(e.get(), QEvent::MouseButtonRelease, {600, 500}, Qt::LeftButton, Qt::NoButton);
  }
}
BENCHMARK(BM_HistoryCommit)->Unit(benchmark::kMicrosecond);

// An undo back to 200 items; with a move since the save every point is shifted.
void BM_Undo(benchmark::State& state) {
  const bool moved = state.range(0) != 0;
  auto e = editor("rectangle");
  const QList<AnnotationItem> base = document();
  for (auto _ : state) {
    state.PauseTiming();
    e->history.clear();
    e->_content_shift = QPoint();
    e->drawn_items = base;
    e->save_state();
    if (moved) e->_content_shift = QPoint(25, 10);
    e->drawn_items.append(base.first());
    e->save_state();
    state.ResumeTiming();
    e->undo();
  }
}
BENCHMARK(BM_Undo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 1,000 pen moves after `range(0)` points are already in the stroke.
void BM_PenMoves(benchmark::State& state) {
  const int already = static_cast<int>(state.range(0));
  auto e = editor("pen");
  for (auto _ : state) {
    state.PauseTiming();
    send(e.get(), QEvent::MouseButtonRelease, {400, 300}, Qt::LeftButton, Qt::NoButton);
    e->drawn_items.clear();
    e->history.clear();
    send(e.get(), QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < already; ++i)
      send(e.get(), QEvent::MouseMove, {400 + i % 500, 300 + (i / 500) % 400}, Qt::NoButton, Qt::LeftButton);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i)
      send(e.get(), QEvent::MouseMove, {420 + i % 500, 320 + i % 300}, Qt::NoButton, Qt::LeftButton);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PenMoves)->Arg(0)->Arg(9000)->Unit(benchmark::kMillisecond);

// One growth step: the preview near the window's left edge (the window moves
// 60 px and 200 items shift), or well inside it (nothing to do).
void BM_GrowthStep(benchmark::State& state) {
  const bool shifts = state.range(0) != 0;
  auto e = editor("rectangle");
  e->drawn_items = document();
  const QRect window(1920, 0, 1920, 1080);
  const QRect preview = shifts ? QRect(-100, 100, 800, 600) : QRect(300, 100, 800, 600);
  for (auto _ : state) {
    state.PauseTiming();
    e->setGeometry(window);
    state.ResumeTiming();
    e->resize_preview_rect = preview;
    e->_ensure_window_contains_rect(preview);
  }
}
BENCHMARK(BM_GrowthStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv, {.offscreen = true, .screens = {{.name = "LEFT"}, {.name = "RIGHT", .x = 1920}}});
}
