// The frame's construction, its canvas, and how it stays out of captures.
#include <QApplication>
#include <QCloseEvent>
#include <chrono>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/area_record_overlay/frame_geometry.h"
#include "app/core/compositing.h"
#include "app/core/settings.h"
#include "app/platform/platform.h"
#include "app/platform/window.h"

namespace {
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

AreaRecordOverlayQt::AreaRecordOverlayQt(const BBox& area, SettingsManager* settings_)
    : QWidget(nullptr), capture_area(area), settings(settings_), _now(steady_seconds) {
  area_width = area.x2 - area.x1;
  area_height = area.y2 - area.y1;
  _composited = compositing::desktop_composited();

  // The timers are children of the frame: they end with it and never fire into it afterwards.
  duration_timer = new QTimer(this);
  connect(duration_timer, &QTimer::timeout, this, &AreaRecordOverlayQt::_update_duration);

  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);

  canvas_geometry = _get_canvas_geometry(capture_area);
  offset_x = area.x1 - canvas_geometry.left();
  offset_y = area.y1 - canvas_geometry.top();
  setGeometry(canvas_geometry);

  animation_timer = new QTimer(this);
  connect(animation_timer, &QTimer::timeout, this, &AreaRecordOverlayQt::update_animation);
  countdown_timer = new QTimer(this);
  connect(countdown_timer, &QTimer::timeout, this, &AreaRecordOverlayQt::_on_countdown_tick);

  show();
  raise();
  activateWindow();
  _apply_exclude_from_capture();
  animation_timer->start(200);

  _init_close_button();
  _init_stop_panel();
  _init_click_color_button();
  _update_capture_mask();
}

AreaRecordOverlayQt::~AreaRecordOverlayQt() {
  animation_timer->stop();
  duration_timer->stop();
  countdown_timer->stop();
}

QRect AreaRecordOverlayQt::_get_canvas_geometry(const BBox& area) const {
  if (!qApp) return record_frame::kFallbackCanvas;
  bool all_screens = false;
  if (settings) {
    try {
      all_screens = is_on(settings->get("screenshot_all_screens", false));
    } catch (...) {
      all_screens = false;
    }
  }
  return record_frame::canvas_for_area(record_frame::application_screens(),
                                       record_frame::primary_screen_geometry(), all_screens, area);
}

void AreaRecordOverlayQt::_apply_exclude_from_capture() {
  bool excluded = false;
  if (platform::is_windows()) {
    try {
      const auto hwnd = static_cast<uintptr_t>(winId());
      excluded = platform::SetWindowDisplayAffinity(hwnd, platform::kDisplayAffinityExcludeFromCapture);
      if (!excluded) platform::SetWindowDisplayAffinity(hwnd, platform::kDisplayAffinityMonitor);
    } catch (...) {
    }
  }
  // Without the exclusion (or with the monitor-only affinity, which records
  // the window as black) the area is cut out of the window instead.
  _uses_capture_mask = !excluded;
  _update_capture_mask();
}

void AreaRecordOverlayQt::_update_capture_mask() {
  if (!_uses_capture_mask && _composited) {
    if (!mask().isEmpty()) clearMask();
    return;
  }
  // The hole follows capture_area, the pixels being recorded; the controls
  // that lie over it stay in the window.
  const QRect hole = capture_area.to_rect().translated(-geometry().topLeft());
  QRegion region;
  if (_composited) {
    region = record_frame::region_without_area(size(), hole, _controls_shape());
  } else {
    region = _painted_shape();
    if (_uses_capture_mask) region = region.subtracted(hole).united(_controls_shape());
    // An empty region would take the shape away: the whole window would show.
    if (region.isEmpty()) region = QRegion(0, 0, 1, 1);
  }
  if (mask() != region) setMask(region);
}

void AreaRecordOverlayQt::_follow_compositing() {
  const bool composited = compositing::desktop_composited();
  if (composited == _composited) return;
  _composited = composited;
  try {
    if (start_btn) start_btn->setStyleSheet(_primary_action_style());
    if (stop_btn) stop_btn->setStyleSheet(_danger_action_style());
    if (close_btn) close_btn->setStyleSheet(_icon_danger_style());
    _update_click_color_btn();
  } catch (...) {
  }
  _update_capture_mask();
  update();
}

bool AreaRecordOverlayQt::event(QEvent* event) {
  // Every repaint follows a change of what is painted: the shape follows first.
  if (event->type() == QEvent::UpdateRequest && !_composited) _update_capture_mask();
  return QWidget::event(event);
}

void AreaRecordOverlayQt::_sync_capture_area() {
  capture_area = record_frame::capture_area_for(geometry().topLeft(), area_rect());
  _update_capture_mask();
}

void AreaRecordOverlayQt::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _update_capture_mask();
}

void AreaRecordOverlayQt::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  _update_capture_mask();
}
