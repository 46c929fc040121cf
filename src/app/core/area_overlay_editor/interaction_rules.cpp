/*
 * Works out the geometry of pointer actions without touching a widget, so each function depends
 * only on its arguments. Selection points are first held inside the allowed area and then spanned
 * into a rectangle for display or a box for capture; the box can be cut from several frozen
 * screens. Other functions place the drag label, the moved image, the growing window and the text
 * box, or build annotations from a drag or a click. shift_items keeps annotations aligned when the
 * content moves.
 */
#include "app/core/area_overlay_editor/interaction_rules.h"

#include <cmath>
#include <cstdlib>

#include "app/core/capture/region_grab.h"

namespace editor_interaction {

namespace {
constexpr int kGrowthMargin = 40;
// Limits growth to the left and top only; growth to the right and bottom takes as much as it needs
// in one step.
constexpr int kGrowthMaxStep = 60;
constexpr int kMinWindowW = 800;
constexpr int kMinWindowH = 500;
constexpr int kMinAreaSide = 50;
constexpr int kMinTextBoxWidth = 160;

int hold(int v, int lo, int hi) {
  v = std::max(lo, std::min(v, hi));
  // On a screen covering columns 0 to 1919, a pointer at 1919 or beyond gives 1920, while 1918
  // stays 1918. Holding the result again changes nothing.
  return v == hi ? hi + 1 : v;
}
}  // namespace

QPoint clamp_global_point(const QPoint& point, const std::optional<QRect>& limit) {
  if (!limit || limit->isNull()) return point;
  return {hold(point.x(), limit->left(), limit->right()), hold(point.y(), limit->top(), limit->bottom())};
}

std::optional<QRect> selection_rect(const std::optional<QPoint>& a, const std::optional<QPoint>& b) {
  if (!a || !b) return std::nullopt;
  const int x1 = std::min(a->x(), b->x()), x2 = std::max(a->x(), b->x());
  const int y1 = std::min(a->y(), b->y()), y2 = std::max(a->y(), b->y());
  return QRect(x1, y1, x2 - x1, y2 - y1);
}

std::optional<BBox> selection_bbox(const std::optional<QPoint>& a, const std::optional<QPoint>& b) {
  if (!a || !b) return std::nullopt;
  const int x1 = std::min(a->x(), b->x()), x2 = std::max(a->x(), b->x());
  const int y1 = std::min(a->y(), b->y()), y2 = std::max(a->y(), b->y());
  // The smallest accepted selection is 2 x 2, so a plain click or a one-pixel slip does not count
  // as an area.
  if (x2 - x1 <= 1 || y2 - y1 <= 1) return std::nullopt;
  return BBox{x1, y1, x2, y2};
}

QRect drag_area_rect(int offset_x, int offset_y, int font_height, int text_advance) {
  const int h = font_height + 6;
  // The label sits 6 pixels above the image: with a font height of 16 and offset_y 100 it is 22
  // high and starts at 72. With offset_y 10 it is held at 2 and overlaps the image.
  return QRect(offset_x + 5, std::max(2, offset_y - h - 6), text_advance + 24, h);
}

QPoint image_move_target(const QPoint& start_offset, const QPoint& delta, const QSize& canvas,
                         const QSize& display) {
  // An image larger than the canvas has no room to move, so its limit is 0 and it stays at the
  // left or top edge.
  const int max_x = std::max(0, canvas.width() - display.width());
  const int max_y = std::max(0, canvas.height() - display.height());
  return {std::max(0, std::min(start_offset.x() + delta.x(), max_x)),
          std::max(0, std::min(start_offset.y() + delta.y(), max_y))};
}

GrowthStep growth_step(const QRect& window, const QRect& preview, const std::optional<QRect>& desktop) {
  const int x = window.x(), y = window.y(), w = window.width(), h = window.height();
  const QRect desk = desktop ? *desktop : QRect(0, 0, 7680, 4320);
  // The preview can be turned inside out when a handle is dragged past the opposite edge, so
  // neither side may be taken as the smaller one.
  const int min_x = std::min(preview.left(), preview.right());
  const int max_x = std::max(preview.left(), preview.right());
  const int min_y = std::min(preview.top(), preview.bottom());
  const int max_y = std::max(preview.top(), preview.bottom());

  // A preview whose left edge is at -100 lacks 140 pixels of margin but gets 60 in this step;
  // later calls supply the rest.
  int shift_x = std::min(min_x < kGrowthMargin ? kGrowthMargin - min_x : 0, kGrowthMaxStep);
  int shift_y = std::min(min_y < kGrowthMargin ? kGrowthMargin - min_y : 0, kGrowthMaxStep);
  int new_x = x - shift_x;
  int new_y = y - shift_y;
  // Adding the shift to the width keeps the right edge in place when the window grows to the left.
  const int needed_w = std::max(w + shift_x, max_x + kGrowthMargin);
  const int needed_h = std::max(h + shift_y, max_y + kGrowthMargin);
  if (new_x < desk.left()) {
    // The shift must equal the distance the origin really moves, or the content would jump. A
    // window at x 10 with a shift of 30 would reach -20; on a desktop starting at 0 it stops there
    // and the shift drops to 10.
    shift_x -= desk.left() - new_x;
    new_x = desk.left();
  }
  if (new_y < desk.top()) {
    shift_y -= desk.top() - new_y;
    new_y = desk.top();
  }
  // The desktop's size is applied last and so wins over the minimum: on a desktop 640 wide the
  // window gets 640, not 800.
  const int new_w = std::min(std::max(needed_w, kMinWindowW), desk.width());
  const int new_h = std::min(std::max(needed_h, kMinWindowH), desk.height());

  GrowthStep step;
  step.changed = new_w != w || new_h != h || shift_x != 0 || shift_y != 0;
  step.geometry = step.changed ? QRect(new_x, new_y, new_w, new_h) : window;
  step.shift = step.changed ? QPoint(shift_x, shift_y) : QPoint();
  return step;
}

void shift_item(AnnotationItem& item, const QPoint& d) {
  if (item.start) *item.start += d;
  if (item.end) *item.end += d;
  if (item.points)
    for (QPoint& p : *item.points) p += d;
  if (item.rect) item.rect->translate(d);
  if (item.pos) *item.pos += d;
  if (item.center) *item.center += d;
}

void shift_items(QList<AnnotationItem>& items, const QPoint& d) {
  // Leaving early also avoids detaching the list, which shares its data with a history entry right
  // after an undo. For a real shift the loop detaches it first, so the entry keeps its old
  // positions.
  if (d.isNull()) return;
  for (AnnotationItem& item : items) shift_item(item, d);
}

QRect tile_source_rect(const QRect& part, const QRect& geom, double dpr) {
  const double s = (dpr > 0 && std::isfinite(dpr)) ? dpr : 1.0;
  const int lx = part.x() - geom.x();
  // For a screen starting at x 1920 with dpr 1.25, a part at 2020 that is 101 wide starts at
  // device pixel 125 and is 126 wide (126.25 rounded). The floor of 1 matters for thin slices: 1 x
  // 0.5 would round to 0.
  const int ly = part.y() - geom.y();
  return QRect(capture::round_half_even(lx * s), capture::round_half_even(ly * s),
               std::max(1, capture::round_half_even(part.width() * s)),
               std::max(1, capture::round_half_even(part.height() * s)));
}

TileCutPlan plan_tile_cut(const QList<QRect>& tile_geoms, const BBox& area) {
  TileCutPlan plan;
  const int w = std::max(0, area.x2 - area.x1), h = std::max(0, area.y2 - area.y1);
  if (w <= 0 || h <= 0) return plan;
  const QRect area_rect(area.x1, area.y1, w, h);
  for (int i = 0; i < tile_geoms.size(); ++i) {
    const QRect part = QRect(tile_geoms[i]).intersected(area_rect);
    if (part.isNull() || part.width() <= 0 || part.height() <= 0) continue;
    // The index is the screen's place in tile_geoms, so skipped screens do not disturb the match
    // with the caller's list.
    plan.pieces.append({i, part});
  }
  // One screen that leaves part of the area uncovered still gives the whole
  // area, on the black canvas, so the picture matches the shown area.
  plan.single_piece = plan.pieces.size() == 1 && plan.pieces.front().part == area_rect;
  return plan;
}

std::optional<BBox> resized_area(const QRect& new_rect, const QPoint& window_pos) {
  int gx = window_pos.x() + new_rect.left();
  int gy = window_pos.y() + new_rect.top();
  int gw = new_rect.width();
  int gh = new_rect.height();
  // A left edge of 100 with width -60 becomes 40 with width 60. This has to come before the size
  // test, which would otherwise reject every reversed drag.
  if (gw < 0) {
    gx += gw;
    gw = -gw;
  }
  if (gh < 0) {
    gy += gh;
    gh = -gh;
  }
  if (gw < kMinAreaSide || gh < kMinAreaSide) return std::nullopt;
  return BBox{gx, gy, gx + gw, gy + gh};
}

QSize text_box_size(int dw, int dh, int p, int line_spacing) {
  // With p 4 and line spacing 18 an empty document gives 160 x 28, and one 40 high gives a height
  // of 50.
  return {std::max(kMinTextBoxWidth, dw + 2 * p), std::max(line_spacing + 2 * p + 2, dh + 2 * p + 2)};
}

QRect text_commit_rect(const QPoint& click, int p, const QSize& box, int line_spacing) {
  // Takes the padding off again: the 160 x 28 box at p 4 leaves 152 x 20, and 20 is exactly the
  // least height, line_spacing + 2.
  return QRect(click.x() + p, click.y() + p, std::max(1, box.width() - 2 * p),
               std::max(line_spacing + 2, box.height() - 2 * p));
}

std::optional<AnnotationItem> shape_item(const QString& tool, const QPoint& start, const QPoint& end,
                                         const QColor& color, int line_width, const QString& arrow_style,
                                         int blur_radius) {
  static const QStringList kShapes = {"line", "rectangle", "circle", "arrow", "blur"};
  if (!kShapes.contains(tool)) return std::nullopt;
  AnnotationItem item;
  item.type = tool;
  // The points stay in drag order rather than being sorted, so the direction of the drag is
  // preserved.
  item.start = start;
  item.end = end;
  // A blur carries no colour or pen width. Its radius is stored unscaled, since
  // apply_blur_to_image scales it on export.
  if (tool == QLatin1String("blur")) {
    item.radius = blur_radius;
    item.is_temp = true;
    return item;
  }
  item.color = color;
  item.width = stroke_width(line_width);
  if (tool == QLatin1String("arrow")) item.style = arrow_style;
  return item;
}

AnnotationItem number_item(const QPoint& center, const QColor& color, int line_width, int number) {
  AnnotationItem item;
  item.type = QStringLiteral("number");
  item.center = center;
  // A line width of 3 gives radius 24, ring 3 and text size 16, where 12 was raised to the
  // minimum; a width of 5 gives 40, 5 and 20.
  item.radius = std::max(15, line_width * 8);
  item.bg_color = color;
  // The ring keeps this width when the line width changes later.
  item.width = std::max(2, line_width);
  item.number = number;
  item.size = std::max(16, line_width * 4);
  return item;
}

}  // namespace editor_interaction
