// The screenshot road on a real X server (run under Xvfb; see
// bench/screenshot_road.sh): from the request to the editor's window mapped
// and its first frame painted, for the first request after start and for
// later ones, split into the deferral, the freezing of the screens, the
// editor's construction, the show until the window is exposed, and the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <vector>

#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"

namespace {

struct Marks {
  qint64 factory_in = -1, factory_out = -1, exposed = -1, paint_in = -1, painted = -1;
};

// Notes the editor window's first exposure and first paint.
class EditorWatch : public QObject {
 public:
  EditorWatch(QElapsedTimer& clock, Marks& marks) : clock_(clock), marks_(marks) {}
  QPointer<AreaOverlayEditorQt> editor;

 protected:
  bool eventFilter(QObject* obj, QEvent* event) override {
    if (!editor) return false;
    if (event->type() == QEvent::Expose && marks_.exposed < 0 && obj == editor->windowHandle() &&
        editor->windowHandle()->isExposed())
      marks_.exposed = clock_.elapsed();
    if (event->type() == QEvent::Paint && obj == editor.data() && marks_.paint_in < 0) {
      marks_.paint_in = clock_.elapsed();
      // After the paint and the flush to the window.
      QTimer::singleShot(0, this, [this] { marks_.painted = clock_.elapsed(); });
    }
    return false;
  }

 private:
  QElapsedTimer& clock_;
  Marks& marks_;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (bench/screenshot_road.sh starts one)\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QTemporaryDir home;
  platform::sim::set_env("USERPROFILE", home.path().toStdString());
  ScreenCaptureMainWindow window;
  window.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  ScreenshotManager& m = *window.screenshot_manager;
  QElapsedTimer clock;
  Marks marks;
  EditorWatch watch(clock, marks);
  app.installEventFilter(&watch);
  m.editor_factory = [&](QWidget* parent, const std::optional<QImage>& image, const std::optional<BBox>& bbox,
                         const QString& dir, AreaOverlayEditorOptions options) {
    marks.factory_in = clock.elapsed();
    auto* e = new AreaOverlayEditorQt(parent, image, bbox, dir, std::move(options));
    marks.factory_out = clock.elapsed();
    watch.editor = e;
    return e;
  };

  const int runs = 6;
  std::printf("%-6s %9s %9s %9s %9s %9s %9s\n", "run", "deferral", "freeze", "build", "to-map", "paint",
              "total ms");
  for (int i = 0; i < runs; ++i) {
    marks = Marks{};
    clock.start();
    m.capture_area_screenshot(false);
    QElapsedTimer limit;
    limit.start();
    while (marks.painted < 0 && limit.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The deferral runs out at 120 ms; freezing is the time from then to the factory.
    std::printf("%-6s %9d %9lld %9lld %9lld %9lld %9lld\n", i == 0 ? "first" : "later", 120,
                marks.factory_in - 120, marks.factory_out - marks.factory_in, marks.exposed - marks.factory_out,
                marks.painted - std::max(marks.exposed, marks.factory_out), marks.painted);
    if (m.editor_window) m.editor_window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.show();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return 0;
}
