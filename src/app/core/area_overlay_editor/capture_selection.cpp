// The finished selection becomes the edited image: cut from the frozen
// screens (or grabbed live), then the same window switches to editing.
#include <QPointer>
#include <cstring>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/area_overlay_editor/imaging_backend.h"
#include "app/core/area_overlay_editor/interaction_rules.h"
#include "app/core/capture/region_grab.h"

namespace {

// Gives a null image when the pixmap copy fails; the caller then abandons the frozen tiles
// altogether rather than keep a partly filled picture.
QImage cut_piece(const ScreenTile& tile, const QRect& part) {
  const QRect source = editor_interaction::tile_source_rect(part, tile.geom, tile.dpr);
  const QPixmap copy = tile.pixmap.copy(source);
  if (copy.isNull()) return {};
  return qpixmap_to_rgb_image(copy);
}

}  // namespace

// Every failure, exceptions included, comes back as nullopt, which _capture_selected_area answers
// with a live grab.
std::optional<QImage> AreaOverlayEditorQt::_capture_from_frozen_tiles(const Bbox& box) const {
  if (selection_screen_tiles.isEmpty()) return std::nullopt;
  try {
    QList<QRect> geoms;
    for (const ScreenTile& t : selection_screen_tiles) geoms.append(t.geom);
    const editor_interaction::TileCutPlan plan = editor_interaction::plan_tile_cut(geoms, box);
    if (plan.pieces.isEmpty()) return std::nullopt;

    if (plan.single_piece) {
      const auto& piece = plan.pieces.front();
      // A single piece is returned at the pixel size it was cut, without being fitted to the box's
      // width and height.
      QImage img = cut_piece(selection_screen_tiles[piece.tile], piece.part);
      if (img.isNull()) return std::nullopt;
      return img;
    }

    QImage canvas(box.x2 - box.x1, box.y2 - box.y1, QImage::Format_RGB888);
    if (canvas.isNull()) return std::nullopt;
    // Parts of the box that no piece covers stay black instead of holding uninitialised memory.
    canvas.fill(Qt::black);
    for (const auto& piece : plan.pieces) {
      QImage img = cut_piece(selection_screen_tiles[piece.tile], piece.part);
      if (img.isNull()) return std::nullopt;
      // From global to canvas coordinates: with box.x1 = 100, a part starting at x 150 lands in
      // column 50.
      const QRect target = piece.part.translated(-box.x1, -box.y1);
      // Equal sizes allow a plain row copy at 3 bytes per pixel; a piece cut at another pixel size
      // has to be resized into its target.
      if (img.size() == piece.part.size()) {
        for (int y = 0; y < target.height(); ++y)
          std::memcpy(canvas.scanLine(target.y() + y) + 3 * target.x(), img.constScanLine(y),
                      static_cast<size_t>(3 * target.width()));
      } else {
        editor_imaging::imaging_backend().resize_into(img, canvas, target);
      }
    }
    return canvas;
  } catch (...) {
    return std::nullopt;
  }
}

// The offsets place the picture inside the window: x1 = 300 on a canvas starting at x 100 gives
// offset_x 200. The canvas depends on editor_fullscreen, so that must be set before this call.
void AreaOverlayEditorQt::_set_geometry_for_bbox(int bbox_width, int bbox_height, int x1, int y1) {
  const QRect canvas = _get_canvas_geometry_for_bbox(Bbox{x1, y1, x1 + bbox_width, y1 + bbox_height});
  offset_x = x1 - canvas.x();
  offset_y = y1 - canvas.y();
  setGeometry(canvas);
}

void AreaOverlayEditorQt::_capture_selected_area(const Bbox& box) {
  // Events are processed while a capture runs, so a nested call must be turned away here.
  if (_capturing) return;
  const int w = std::max(0, box.x2 - box.x1);
  const int h = std::max(0, box.y2 - box.y1);
  if (w <= 1 || h <= 1) {
    close();
    return;
  }
  _capturing = true;
  double prev_opacity = 1.0;
  if (_transition_prev_opacity) {
    prev_opacity = *_transition_prev_opacity;
  } else {
    const double o = windowOpacity();
    // An opacity of 0 is remembered as 1, otherwise restoring it later would leave the window
    // invisible.
    prev_opacity = o == 0.0 ? 1.0 : o;
  }

  std::optional<QImage> img;
  if (!selection_screen_tiles.isEmpty()) img = _capture_from_frozen_tiles(box);
  bool opacity_hidden = _transition_hide_requested;
  const bool defer_hide = _transition_defer_hide;

  // Makes the window transparent and lets that reach the screen; false when
  // the window was closed meanwhile.
  auto go_transparent = [&]() -> bool {
    try {
      hide_panels();
      setWindowOpacity(0.0);
      opacity_hidden = true;
    } catch (...) {
    }
    return _process_events_still_open();
  };

  if (!img) {
    // A live grab would include this window, so it has to be transparent first; frozen tiles need
    // no such step.
    if (!opacity_hidden && !go_transparent()) return;
    img = _grab_area ? _grab_area(box) : grab_region(GrabArea(box)).image;
  }
  // With the image already in hand, a deferred hide happens now, so the switch to editing can fade
  // in.
  if (defer_hide && !opacity_hidden && !go_transparent()) return;

  if (!img || img->isNull() || img->width() == 0 || img->height() == 0) {
    try {
      if (opacity_hidden) setWindowOpacity(prev_opacity);
    } catch (...) {
    }
    _transition_prev_opacity.reset();
    _transition_hide_requested = false;
    _transition_defer_hide = false;
    _capturing = false;
    close();
    return;
  }

  try {
    original_image = img->copy();
    image = img->copy();
    bbox = box;
    selection_mode = false;
    editor_fullscreen = true;
    selection_finalized = true;
    selection_rect.reset();
    selection_start.reset();
    selection_current.reset();
    selection_start_global.reset();
    selection_current_global.reset();
    selection_active = false;

    drawn_items.clear();
    history.clear();
    number_counter = 1;
    _update_numbers_tool_icon();
    save_state();
    // Cache keys hold position, size, radius and pixel ratio but nothing of the picture itself, so
    // entries from an earlier picture could match the new one.
    blur_cache.clear();

    // Takes the size of the box, which can differ from the pixel size of the captured image.
    _refresh_background_pixmap(w, h);
    _set_geometry_for_bbox(w, h, box.x1, box.y1);

    if (!tools_panel || !save_panel || !close_btn) create_panels();
    position_panels();
    sync_tools_heights();
    update_action_buttons_visibility();

    if (opacity_hidden) {
      _fade_in_to(prev_opacity);
      _show_panels_deferred(110);
    } else {
      show_panels();
    }
  } catch (...) {
    // A failed step of the switch leaves a visible editor rather than none.
    if (windowOpacity() == 0.0) setWindowOpacity(prev_opacity);
  }
  // Reached after success and after a caught failure alike, and before events run again, so a
  // later capture is not blocked.
  _transition_prev_opacity.reset();
  _transition_hide_requested = false;
  _transition_defer_hide = false;
  _capturing = false;

  update();
  if (!_process_events_still_open()) return;
  // Last resort against an invisible editor if the opacity is still exactly 0 after the events.
  if (windowOpacity() == 0.0) setWindowOpacity(1.0);
  raise();
  activateWindow();
  update();
}
