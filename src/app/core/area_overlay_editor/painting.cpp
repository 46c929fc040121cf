// The editor window's paint pass: the dimmed selection overlay while an area is
// chosen, then the edited picture with its dimming, items, frame, badge and
// handles. Window-local logical pixels throughout.
#include <QFont>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <tuple>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

namespace {

// Three strengths of black: about 61% around a selection being chosen, 63% where a resize preview
// reaches beyond the picture, 38% around the edited picture.
const QColor kSelectionDim(0, 0, 0, 155);
const QColor kPreviewShade(0, 0, 0, 160);
const QColor kOutsideDim(0, 0, 0, 96);
const QString kBadgeText = QStringLiteral("⇔ Перетащить");

QFont bold_arial(int point_size) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(point_size);
  font.setBold(true);
  return font;
}

const QFont& label_font() {
  // Built on first use, not at program start, because a QFont needs the application object to
  // exist.
  static const QFont font = bold_arial(11);
  return font;
}

const QFont& badge_font() {
  static const QFont font = bold_arial(9);
  return font;
}

QString size_text(const QRect& r) { return QStringLiteral("%1 × %2 px").arg(r.width()).arg(r.height()); }

// A QRect is valid from 1 by 1 pixel up, so a rectangle with zero or negative width or height
// counts as no selection.
bool exists(const std::optional<QRect>& r) { return r && r->isValid(); }

// Baseline start of the selection's size label: above the selection while
// there is room, else below it.
QPoint selection_label_origin(const QRect& sel) {
  const int hw = sel.width() / 2;
  // Starts 40 left of the middle but at least 8 inside the left edge: width 300 gives an offset of
  // 110, width 60 gives 8.
  const int x = sel.x() + std::max(8, hw - 40);
  int y = sel.y() - 12;
  // A selection at y = 100 gets its baseline at 88. At y = 30 that would be 18, too close to the
  // window's top, so the label goes 24 below the bottom edge instead.
  if (y < 20) y = sel.y() + sel.height() + 24;
  return QPoint(x, y);
}

// Everything the selection's frame and label cover, with a margin for the pen.
QRegion selection_marks(const QRect& sel) {
  constexpr int kPen = 3;
  // A ring 3 pixels to each side of the edge. When the selection is 6 pixels or less in one
  // direction the inner rectangle is empty and the whole area stays in the region.
  QRegion marks = QRegion(sel.adjusted(-kPen, -kPen, kPen, kPen)).subtracted(
      QRegion(sel.adjusted(kPen, kPen, -kPen, -kPen)));
  // Font, origin and text must be those _paint_selection_overlay draws with. If they drift apart,
  // remains of the old label stay on screen after the selection moves.
  const QFontMetrics fm(label_font());
  const QPoint o = selection_label_origin(sel);
  marks += QRect(o.x() - 2, o.y() - fm.ascent() - 2, fm.horizontalAdvance(size_text(sel)) + 4, fm.height() + 4);
  return marks;
}

}  // namespace

QRegion AreaOverlayEditorQt::selection_overlay_damage(const std::optional<QRect>& before,
                                                      const std::optional<QRect>& after) const {
  // A missing or invalid rectangle becomes an empty one, so a selection that appears or vanishes
  // takes the same path as one that changes. If a selection grows from 100 to 120 wide with its
  // other edges fixed, the result is the 20-wide strip plus both sets of marks; the untouched
  // inside is left out.
  const QRect a = exists(before) ? *before : QRect();
  const QRect b = exists(after) ? *after : QRect();
  // Pixels that changed between dimmed and clear, then both frames and labels.
  QRegion damage = QRegion(a).xored(QRegion(b));
  if (!a.isEmpty()) damage += selection_marks(a);
  if (!b.isEmpty()) damage += selection_marks(b);
  return damage;
}

void AreaOverlayEditorQt::paintEvent(QPaintEvent*) {
  // Exceptions must not leave a Qt event handler. The painter is created inside the try, so it is
  // destroyed, and painting ended, before the handler is reached.
  try {
    QPainter painter(this);
    const bool overlay = selection_mode && !selection_finalized;
    // An opaque frozen picture over the whole window replaces every pixel:
    // clearing first would be wasted work.
    if (!overlay || !_selection_background_covers_window()) {
      // Source mode writes the transparent colour over what is there. With SourceOver a fill of
      // alpha 0 would change nothing and the previous picture would remain.
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(rect(), QColor(0, 0, 0, 0));
    }
    // Set on both paths: the blended dimming and the drawing below rely on it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (overlay)
      _paint_selection_overlay(painter);
    else
      _paint_editor_view(painter);
  } catch (...) {
    // A paint that failed leaves what it drew; the next one starts afresh.
  }
}

// The tile pixmap a paint shows, and where, in window coordinates.
QList<std::pair<QRect, QPixmap>> AreaOverlayEditorQt::_selection_tile_targets() const {
  QList<std::pair<QRect, QPixmap>> out;
  // Tile geometry is shifted by the window's own position: with the window at x = -1920, a tile at
  // x = 0 lands at 1920 inside it.
  const QPoint origin = geometry().topLeft();
  for (const ScreenTile& tile : selection_screen_tiles)
    out.append({tile.geom.translated(-origin), tile.preview_pixmap.isNull() ? tile.pixmap : tile.preview_pixmap});
  return out;
}

// Answers whether the frozen picture hides every pixel of the window. paintEvent uses this to skip
// clearing, and _paint_selection_overlay to dim just the outside. It has to look at the same
// source as _draw_frozen_screens: tiles first, the single picture otherwise.
bool AreaOverlayEditorQt::_selection_background_covers_window() {
  if (!selection_screen_tiles.isEmpty()) {
    QRegion covered;
    for (const auto& [target, pixmap] : _selection_tile_targets()) {
      // One missing or translucent tile is enough to need the clearing pass, whatever the others
      // cover.
      if (pixmap.isNull() || pixmap.hasAlphaChannel()) return false;
      covered += target;
    }
    // Any remainder is a gap between tiles or at the window's edge, where old pixels would show.
    return QRegion(rect()).subtracted(covered).isEmpty();
  }
  const auto frozen = _get_selection_background_pixmap();
  // No size check is needed, because the single picture is stretched over the whole window when
  // drawn.
  return frozen && !frozen->isNull() && !frozen->hasAlphaChannel();
}

// Draws the tiles if there are any, else the single picture, and returns whether there was a
// source to draw. Opacity and gaps are a separate question, answered by
// _selection_background_covers_window.
bool AreaOverlayEditorQt::_draw_frozen_screens(QPainter& painter, const std::optional<QPixmap>& frozen) const {
  if (!selection_screen_tiles.isEmpty()) {
    for (const auto& [target, pixmap] : _selection_tile_targets()) {
      // At its own logical size a pixmap goes unscaled (a plain copy).
      if (pixmap.deviceIndependentSize() == QSizeF(target.size()))
        painter.drawPixmap(target.topLeft(), pixmap);
      else
        painter.drawPixmap(target, pixmap);
    }
    return true;
  }
  if (frozen && !frozen->isNull()) {
    painter.drawPixmap(rect(), *frozen);
    return true;
  }
  return false;
}

void AreaOverlayEditorQt::_paint_selection_overlay(QPainter& painter) {
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  const bool use_tiles = !selection_screen_tiles.isEmpty();
  std::optional<QPixmap> frozen;
  // With tiles present the single picture would be ignored, so it is not fetched.
  if (!use_tiles) frozen = _get_selection_background_pixmap();
  bool bg_drawn = false;
  const auto draw_background = [&] { bg_drawn = _draw_frozen_screens(painter, frozen); };
  draw_background();

  const bool has_selection = exists(selection_rect);
  const QRect sel = has_selection ? *selection_rect : QRect();
  const bool opaque = bg_drawn && _selection_background_covers_window();
  if (opaque && has_selection) {
    // Dimming around the selection leaves it as drawn: the same pixels as
    // dimming everything and drawing the picture again inside.
    painter.save();
    // Clipping the selection out keeps its pixels as the background left them, and saves a second
    // drawing of the picture.
    painter.setClipRegion(QRegion(rect()).subtracted(sel));
    painter.fillRect(rect(), kSelectionDim);
    painter.restore();
  } else {
    // The general path dims the whole window first and then brings the selection back, either by
    // redrawing the picture there or by cutting a hole.
    painter.fillRect(rect(), kSelectionDim);
    if (!has_selection) return;
    if (bg_drawn) {
      painter.save();
      // The clip limits the second drawing to the selection; without it the dimming would be
      // painted over everywhere.
      painter.setClipRect(sel);
      draw_background();
      painter.restore();
    } else {
      // With no picture, the selection is made fully transparent so that the desktop shows through
      // the window. The mode must go back to SourceOver, or the frame and label would erase
      // instead of draw.
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.fillRect(sel, Qt::transparent);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
  }
  if (!has_selection) return;

  painter.setPen(QPen(QColor(255, 0, 0), 2));
  painter.drawRect(sel);

  painter.setFont(label_font());
  painter.setPen(QPen(QColor(255, 255, 255)));
  painter.drawText(selection_label_origin(sel), size_text(sel));
}

void AreaOverlayEditorQt::_paint_editor_view(QPainter& painter) {
  const bool has_image = background_pixmap && !background_pixmap->isNull();
  // While the user resizes, the preview rectangle replaces the picture's rectangle for the
  // dimming, frame, badge and handles; the picture itself stays in place.
  const bool preview_active = is_resizing && exists(resize_preview_rect);
  std::optional<QRect> display_rect;
  if (preview_active)
    display_rect = resize_preview_rect;
  else if (has_image)
    display_rect = QRect(offset_x, offset_y, display_width, display_height);

  // Without a compositing manager the window's translucent pixels show as
  // black: the frozen screens stand in for the desktop behind the dimming.
  if (!_composited && !selection_mode) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    _draw_frozen_screens(painter, selection_screen_tiles.isEmpty() ? _get_selection_background_pixmap()
                                                                   : std::nullopt);
    painter.restore();
  }

  if (has_image) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Drawn at its own logical size with smoothing off, so nothing is resampled on purpose here.
    painter.drawPixmap(QPoint(offset_x, offset_y), *background_pixmap);
    const int drawn_x = offset_x, drawn_y = offset_y, drawn_w = display_width, drawn_h = display_height;
    painter.restore();

    if (preview_active && display_rect) {
      const auto [x, y, w, h] = std::tuple(display_rect->x(), display_rect->y(), display_rect->width(),
                                           display_rect->height());
      painter.save();
      // Shades the parts of the preview that reach beyond the picture. Top and bottom strips span
      // the preview's width, side strips just the picture's height, so corners are not darkened
      // twice. Picture (100, 100, 200, 100) with preview (80, 90, 240, 130) gives a top strip 240
      // by 10, sides 20 by 100 and a bottom strip 240 by 20.
      if (y < drawn_y) painter.fillRect(QRect(x, y, w, drawn_y - y), kPreviewShade);
      if (x < drawn_x) painter.fillRect(QRect(x, drawn_y, drawn_x - x, drawn_h), kPreviewShade);
      if (x + w > drawn_x + drawn_w)
        painter.fillRect(QRect(drawn_x + drawn_w, drawn_y, x + w - (drawn_x + drawn_w), drawn_h), kPreviewShade);
      if (y + h > drawn_y + drawn_h)
        painter.fillRect(QRect(x, drawn_y + drawn_h, w, y + h - (drawn_y + drawn_h)), kPreviewShade);
      painter.restore();
    }
  }

  if (display_rect && !selection_mode) {
    const int W = width(), H = height();
    const auto [x, y, w, h] = std::tuple(display_rect->x(), display_rect->y(), display_rect->width(),
                                         display_rect->height());
    painter.save();
    // Four bands around the shown area, again without overlap. In a 1000 by 800 window with the
    // area at (100, 50, 600, 400): top 1000 by 50, left 100 by 400, right 300 by 400, bottom 1000
    // by 350. A band with no extent is skipped.
    if (y > 0) painter.fillRect(QRect(0, 0, W, y), kOutsideDim);
    if (x > 0) painter.fillRect(QRect(0, y, x, h), kOutsideDim);
    if (x + w < W) painter.fillRect(QRect(x + w, y, W - (x + w), h), kOutsideDim);
    if (y + h < H) painter.fillRect(QRect(0, y + h, W, H - (y + h)), kOutsideDim);
    painter.restore();
  }

  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);

  // A record that cannot be drawn is skipped; the others still are.
  const auto draw_guarded = [&](const AnnotationItem& item) {
    try {
      draw_item(painter, item);
    } catch (...) {
    }
  };
  if (has_image) {
    // Every placed blur keeps its cached copy, however many there are.
    blur_cache.hold_at_least(std::count_if(drawn_items.cbegin(), drawn_items.cend(), [](const AnnotationItem& item) {
      return item.type == QLatin1String("blur");
    }));
    painter.save();
    // Items may reach past the picture; the clip cuts them at its edge.
    painter.setClipRect(QRect(offset_x, offset_y, display_width, display_height));
    // List order is stacking order: later items cover earlier ones.
    for (const AnnotationItem& item : drawn_items) draw_guarded(item);
    painter.restore();
  }
  static const QStringList kInProgressKinds = {QStringLiteral("line"),   QStringLiteral("arrow"),
                                               QStringLiteral("rectangle"), QStringLiteral("circle"),
                                               QStringLiteral("pen"),    QStringLiteral("blur")};
  // The item still being drawn comes after the placed ones and so lies on top. Other kinds, such
  // as text and number, are not previewed here.
  if (temp_item && kInProgressKinds.contains(temp_item->type)) {
    painter.save();
    painter.setClipRect(_get_image_rect());
    draw_guarded(*temp_item);
    painter.restore();
  }

  if (!display_rect) return;
  const QRect dr = *display_rect;
  painter.save();
  // Frame, badge and handles extend outside the picture, so no item clip may apply to them.
  painter.setClipping(false);

  if (preview_active) {
    const QString text = size_text(dr);
    painter.setPen(QPen(QColor(0, 180, 255), 3, Qt::DashLine));
    // An outline drawn by drawRect runs one pixel past the rectangle's width and height. Taking
    // one off keeps a 100-wide area's line between offsets 0 and 99.
    painter.drawRect(dr.adjusted(0, 0, -1, -1));
    painter.setPen(QPen(QColor(255, 255, 255)));
    painter.setFont(label_font());
    const QFontMetrics fm(label_font());
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    const QPoint c = dr.center();
    // Centred on the area with 5 pixels of padding at the sides and 2 above and below: text of 80
    // by 16 gets a box of 90 by 20.
    const QRect box(c.x() - tw / 2 - 5, c.y() - th / 2 - 2, tw + 10, th + 4);
    painter.fillRect(box, QColor(0, 120, 215, 200));
    painter.drawText(box, Qt::AlignCenter, text);
  } else {
    painter.setPen(QPen(QColor(255, 0, 0), 4));
    painter.drawRect(dr.adjusted(0, 0, -1, -1));
  }

  const QFontMetrics bfm(badge_font());
  const int label_height = bfm.height() + 6;
  // Sits 6 above the area, but never less than 2 from the window's top: with a label height of 20,
  // y = 100 gives 74, while y = 10 would give -16 and becomes 2, over the picture.
  const int top_y = std::max(2, dr.y() - label_height - 6);
  const int bg_width = bfm.horizontalAdvance(kBadgeText) + 24;
  const QRect badge(dr.x() + 5, top_y, bg_width, label_height);
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(50, 50, 50, 200));
  // A radius of half the height makes both ends semicircles.
  painter.drawRoundedRect(QRectF(badge), label_height / 2.0, label_height / 2.0);
  painter.restore();
  painter.setPen(QPen(QColor(255, 255, 255)));
  painter.setFont(badge_font());
  painter.drawText(badge, Qt::AlignCenter, kBadgeText);

  // Positions come first, so that the handles are drawn on the current rectangle, including a
  // preview that is still changing.
  resize_handles.update_positions(dr);
  resize_handles.draw(painter);
  painter.restore();
}
