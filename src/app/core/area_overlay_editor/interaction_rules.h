// The arithmetic behind the editor's pointer input: the selection, the image
// move, the window growth while a handle is dragged, the cut from the frozen
// screens, the re-grab's area and the text box geometry. Plain values in,
// plain values out. Global points are logical pixels of the virtual desktop,
// window points are relative to the editor window; bbox x2/y2 are exclusive,
// QRect right()/bottom() are the last pixel inside.
#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <algorithm>
#include <optional>

#include "app/core/area_overlay_editor/annotation_item.h"
#include "app/core/bbox.h"

namespace editor_interaction {

// A selection point held inside `limit` (unchanged without one). The limit's
// last column and row count as its far edge (left + width, top + height), so
// the pointer on the last pixel selects up to and including it.
QPoint clamp_global_point(const QPoint& point, const std::optional<QRect>& limit);

// The rectangle spanned by two points (width and height are their distances);
// none while either point is missing.
std::optional<QRect> selection_rect(const std::optional<QPoint>& a, const std::optional<QPoint>& b);

// The area spanned by two global points, or none while a point is missing or
// the area is 1 pixel or less wide or high.
std::optional<BBox> selection_bbox(const std::optional<QPoint>& a, const std::optional<QPoint>& b);

// The drag label's rectangle above the image's top-left corner, for a font of
// `font_height` whose label text is `text_advance` wide.
QRect drag_area_rect(int offset_x, int offset_y, int font_height, int text_advance);

// The image offset after a move by `delta` from `start_offset`, kept inside
// a canvas of `canvas` size for an image of `display` size.
QPoint image_move_target(const QPoint& start_offset, const QPoint& delta, const QSize& canvas,
                         const QSize& display);

// One growth step of the window (global geometry) for a handle preview
// (window coordinates) on a virtual desktop (none: 0, 0, 7680 x 4320).
struct GrowthStep {
  bool changed = false;
  QRect geometry;  // the new window geometry (global)
  QPoint shift;    // how far the window's origin moved left/up; content moves by it
};
GrowthStep growth_step(const QRect& window, const QRect& preview, const std::optional<QRect>& desktop);

// Moves every position field of the annotation by `d`.
void shift_item(AnnotationItem& item, const QPoint& d);
void shift_items(QList<AnnotationItem>& items, const QPoint& d);

// The device-pixel rectangle of a frozen screen's picture for the logical
// intersection `part` of the screen `geom` scaled by `dpr` (0 or less: 1).
// Coordinates are rounded to nearest, ties to even; sizes are at least 1.
QRect tile_source_rect(const QRect& part, const QRect& geom, double dpr);

// How the area is cut from the frozen screens: each contributing screen's
// index with its logical part, and whether that single piece is the whole
// image (one screen holds the whole area) or pieces go on a black canvas of
// the area's logical size.
struct TileCutPlan {
  struct Piece {
    int tile = 0;
    QRect part;  // global logical
  };
  QList<Piece> pieces;
  bool single_piece = false;
};
TileCutPlan plan_tile_cut(const QList<QRect>& tile_geoms, const BBox& area);

// The re-grab's area for a preview in window coordinates and the window's
// global position; negative sizes are turned round. None below 50 x 50.
std::optional<BBox> resized_area(const QRect& new_rect, const QPoint& window_pos);

// The text box's fixed size for a document of dw x dh at padding `p`.
QSize text_box_size(int dw, int dh, int p, int line_spacing);
// The committed text's layout box for a box of `box` size opened at `click`.
QRect text_commit_rect(const QPoint& click, int p, const QSize& box, int line_spacing);
// The point size of a new text box.
inline int text_font_size(int line_width) { return std::max(12, line_width * 3); }

// A pen width for shapes and strokes.
inline int stroke_width(int line_width) { return std::max(2, line_width * 2); }

// The annotation a drag of `tool` from `start` to `end` shows ("line",
// "rectangle", "circle", "arrow", "blur"); none for other tools.
std::optional<AnnotationItem> shape_item(const QString& tool, const QPoint& start, const QPoint& end,
                                         const QColor& color, int line_width, const QString& arrow_style,
                                         int blur_radius);
// A numbered marker at `center`.
AnnotationItem number_item(const QPoint& center, const QColor& color, int line_width, int number);

}  // namespace editor_interaction
