/*
 * Sets up and shows the editor window, then builds its panels one event-loop turn later. In
 * selection mode the window covers the allowed rectangle or the whole virtual desktop; otherwise
 * it is a canvas around bbox, and the offsets say where the image lies in it.
 */
#include "app/core/area_overlay_editor/window_setup.h"

#include <QApplication>
#include <QPalette>
#include <QTimer>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/compositing.h"

void AreaOverlayEditorQt::init_ui() {
  QRect canvas;
  int x1 = 0, y1 = 0, width = 1, height = 1;
  if (selection_mode) {
    canvas = editor_geometry::rect_is_set(selection_allowed_rect) ? *selection_allowed_rect : _get_virtual_geometry();
    setGeometry(canvas);
  } else {
    const auto [bx1, by1, bx2, by2] = bbox;
    x1 = bx1;
    y1 = by1;
    width = bx2 - bx1;
    height = by2 - by1;
  }

  // Flags and translucency are set before show(), since they shape the native window that show()
  // creates.
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Window);
  setWindowModality(Qt::ApplicationModal);
  setWindowTitle(QStringLiteral("Редактор скриншота"));
  setCursor(Qt::CrossCursor);
  setAttribute(Qt::WA_TranslucentBackground);
  _composited = compositing::desktop_composited();

  if (!selection_mode && image) _refresh_background_pixmap(width, height);

  if (selection_mode && selection_background_image && !selection_background_pixmap) {
    try {
      QPixmap pm = rgb_image_to_qpixmap(*selection_background_image);
      // Assigned only after the conversion succeeded; if it throws, selection goes on without a
      // background pixmap.
      selection_background_pixmap = pm;
      selection_background_dpr = 1.0;
    } catch (...) {
    }
  }

  QRect window_rect;
  if (selection_mode) {
    offset_x = 0;
    offset_y = 0;
    window_rect = canvas;
  } else {
    window_rect = _get_canvas_geometry_for_bbox(bbox);
    // The image's corner in window coordinates: with bbox starting at x = 100 and the window at
    // 40, offset_x is 60.
    offset_x = x1 - window_rect.left();
    offset_y = y1 - window_rect.top();
  }
  setGeometry(window_rect.left(), window_rect.top(), window_rect.width(), window_rect.height());

  show();
  raise();
  activateWindow();

  // Passing this as the context drops the call if the editor is destroyed first. Exceptions are
  // caught inside because they must not travel through Qt's event loop.
  QTimer::singleShot(0, this, [this] {
    try {
      _init_background_and_panels();
    } catch (...) {
      // A failed panel build leaves the bare window; nothing to report here.
    }
  });
}

void AreaOverlayEditorQt::_init_background_and_panels() {
  // A window used only for selecting gets no panels.
  if (selection_only) {
    update();
    return;
  }
  create_panels();
  update();
}

// Dark is the answer whenever the palette cannot be asked.
bool AreaOverlayEditorQt::_is_dark_theme() {
  try {
    if (!QApplication::instance()) return true;
    return editor_look::is_dark_window_color(QApplication::palette().color(QPalette::Window));
  } catch (...) {
    return true;
  }
}
