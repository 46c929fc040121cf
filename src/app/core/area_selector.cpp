/*
 * Dims the desktop, turns mouse and key input into one rectangle and hands it to a caller waiting
 * in a nested event loop. Press and move events only record window-local points and ask for a
 * repaint; a release, Enter, Escape or right click ends the choice through _accept or _cancel.
 * Those two write the shared answer first and close the window after. Closing hides the window,
 * which wakes select, and select reads the answer from storage that outlives the window.
 */
#include "app/core/area_selector.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// Quits a local event loop once the watched window is hidden, noting that
// the loop ended for this reason.
class HideWatcher : public QObject {
 public:
  HideWatcher(QEventLoop& loop, bool& ended_by_window) : loop_(loop), ended_(ended_by_window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) {
      ended_ = true;
      loop_.quit();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QEventLoop& loop_;
  bool& ended_;
};

}  // namespace

AreaSelectorQt::AreaSelectorQt() : QWidget(nullptr), result_(std::make_shared<std::optional<BBox>>()) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  // Needed for the hole cut in paintEvent: without it the cleared pixels would not show the
  // desktop behind.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  setup_multi_screen();
  setCursor(Qt::CrossCursor);
  show();
  raise();
  activateWindow();
}

void AreaSelectorQt::setup_multi_screen() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->virtualGeometry());
}

std::optional<BBox> AreaSelectorQt::select() {
  // Everything select needs after the window is gone lives here.
  const std::shared_ptr<std::optional<BBox>> answer = result_;
  QPointer<AreaSelectorQt> guard(this);
  QEventLoop loop;
  bool ended_by_window = false;
  // Declared after the loop and the flag it refers to, so it is destroyed before them.
  HideWatcher watcher(loop, ended_by_window);
  installEventFilter(&watcher);
  // The loop is the context object, so the connection ends with it and the lambda cannot touch
  // these locals after select has returned.
  connect(this, &QObject::destroyed, &loop, [&loop, &ended_by_window] {
    ended_by_window = true;
    loop.quit();
  });

  // The loop sleeps until the next event; it ends when the window hides or dies.
  while (guard && guard->isVisible()) {
    // Cleared before each run, so a true value afterwards means a hide or destruction during this
    // run. The loop condition is then tested again, and a window hidden but shown again keeps
    // select waiting.
    ended_by_window = false;
    loop.exec();
    if (ended_by_window) continue;
    // Ended from outside: the application is quitting, and from now on every
    // loop would return at once. The choice is cancelled.
    answer->reset();
    guard->removeEventFilter(&watcher);
    guard->close();
    break;
  }

  if (guard) guard->removeEventFilter(&watcher);
  return *answer;
}

std::optional<BBox> AreaSelectorQt::_current_rect() const {
  if (!start_x || !start_y || !current_x || !current_y) return std::nullopt;
  // Sorting the corners makes the drag direction irrelevant: from (300, 200) to (100, 250) gives
  // 100, 200, 300, 250, which is 200 wide and 50 high.
  return BBox{std::min(*start_x, *current_x), std::min(*start_y, *current_y), std::max(*start_x, *current_x),
              std::max(*start_y, *current_y)};
}

void AreaSelectorQt::_accept(const BBox& local) {
  // The window starts at the virtual desktop's corner, which may be negative: with the window at x
  // = -1920, local x 100 becomes global -1820.
  const QPoint g1 = mapToGlobal(QPoint(local.x1, local.y1));
  const QPoint g2 = mapToGlobal(QPoint(local.x2, local.y2));
  *result_ = BBox{g1.x(), g1.y(), g2.x(), g2.y()};
  // Must follow the store, because hiding the window lets select go on to read the answer.
  close();
}

void AreaSelectorQt::_cancel() {
  result_->reset();
  close();
}

void AreaSelectorQt::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 140));

  if (!selecting) return;
  const std::optional<BBox> r = _current_rect();
  if (!r) return;
  const QRect area = r->to_rect();

  // Clear mode erases the dimming inside the area; painting a transparent colour in the normal
  // mode would change nothing.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(area, Qt::transparent);
  // Back to normal blending, or the outline and the label would be erased as well.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  painter.setPen(QPen(QColor(255, 0, 0), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(area);

  const QString label = QStringLiteral("%1 \u00D7 %2").arg(r->width()).arg(r->height());
  painter.setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  painter.setPen(QPen(QColor(255, 255, 255), 1));
  const int x = static_cast<int>(std::floor((static_cast<double>(r->x1) + r->x2) / 2.0)) - 40;
  int y = r->y1 - 10;
  // Too close to the top edge, the label moves below the area: y1 = 25 gives 15, so the baseline
  // becomes y2 + 20.
  if (y < 20) y = r->y2 + 20;
  painter.drawText(QPoint(x, y), label);
}

void AreaSelectorQt::mousePressEvent(QMouseEvent* event) {
  if (!isVisible()) return;  // already answered
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  // Both points start equal, so a click without movement has no area and its release cancels.
  start_x = current_x = p.x();
  start_y = current_y = p.y();
  selecting = true;
  update();
}

void AreaSelectorQt::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting || !isVisible()) return;
  const QPoint p = event->position().toPoint();
  current_x = p.x();
  current_y = p.y();
  update();
}

void AreaSelectorQt::mouseReleaseEvent(QMouseEvent* event) {
  if (!isVisible()) return;
  if (event->button() == Qt::RightButton) {
    _cancel();
    return;
  }
  if (event->button() != Qt::LeftButton || !selecting) return;
  selecting = false;
  const std::optional<BBox> r = _current_rect();
  if (r && r->has_area())
    _accept(*r);
  else
    _cancel();
}

void AreaSelectorQt::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (!isVisible()) return;
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    _cancel();
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    const std::optional<BBox> r = _current_rect();
    // A drag must still be under way, as the release clears `selecting`; Enter without one
    // cancels.
    if (selecting && r && r->has_area())
      _accept(*r);
    else
      _cancel();
  }
}
