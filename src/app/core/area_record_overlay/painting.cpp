// The frame's picture: shade around the area, frame or dashed preview, the
// label row, the handles and the size label; and the two ticks.
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/area_record_overlay/controls_layout.h"
#include "app/core/area_record_overlay/info_label.h"

namespace {
// The label's box is measured from this same string, so its width follows the text.
const QString kDragText = QStringLiteral("⇔ Перетащить");

QFont arial(int points, bool bold = true) {
  QFont f(QStringLiteral("Arial"), points);
  f.setBold(bold);
  return f;
}
QFont info_font() { return arial(10); }
QFont drag_font() { return arial(9); }

QFont size_font() { return arial(11); }
}  // namespace

// Both labels share one height, that of the taller font plus 10. paintEvent works out the same sum
// from its own fonts, and the two must agree, or the window shape, the drag hit test and the
// ticks' partial repaint would miss the row that is painted.
int AreaRecordOverlayQt::label_row_height() {
  return std::max(QFontMetrics(info_font()).height(), QFontMetrics(drag_font()).height()) + 10;
}

// The helper decides the horizontal place, and moveTop then sets the row without changing the
// size. Painting, hit testing and the window shape all take the box from here. Without a font
// argument the drag font is measured, so a caller that draws with another font must pass it.
QRect AreaRecordOverlayQt::_drag_label_box(const QRect& display_rect, int top_y, int label_height,
                                           std::optional<QFont> font) const {
  const QFontMetrics fm(font.value_or(drag_font()));
  QRect box = record_frame::drag_label_box(display_rect, QSize(fm.horizontalAdvance(kDragText) + 24, label_height));
  box.moveTop(top_y);
  return box;
}

QString AreaRecordOverlayQt::_info_label_text() const {
  return record_frame::info_text(recording_duration, capture_area.width(), capture_area.height(), _max_width,
                                 _max_height);
}

// The box is measured from the current text, so it widens as the time gains digits or the maximum
// appears.
QRect AreaRecordOverlayQt::_info_label_box(const QRect& display_rect, int top_y, int label_height,
                                           std::optional<QFont> font) const {
  const int text_width = QFontMetrics(font.value_or(info_font())).horizontalAdvance(_info_label_text());
  QRect box = record_frame::info_label_box(display_rect, QSize(text_width + 24, label_height));
  box.moveTop(top_y);
  return box;
}

QSize AreaRecordOverlayQt::_info_label_room() const {
  // 99:59:59 is 359999 seconds. Measuring with this value keeps the room steady while the clock
  // runs; a longer recording is measured with its own time.
  constexpr double kWidestTime = 99 * 3600 + 59 * 60 + 59;
  const QString widest = record_frame::info_text(std::max(kWidestTime, recording_duration), capture_area.width(),
                                                 capture_area.height(), _max_width, _max_height);
  return QSize(QFontMetrics(info_font()).horizontalAdvance(widest) + 24, label_row_height());
}

// Half of the extra size, in whole pixels, goes on each side, so the knob stays centred on its
// handle.
QRect AreaRecordOverlayQt::_handle_knob_box(const QRect& handle_rect) {
  const int e = ResizeHandle::CORNER_EXTRA / 2;
  return handle_rect.adjusted(-e, -e, e, e);
}

// The padding is 5 pixels at the sides and 2 above and below. A text of 90 by 16 centred at (400,
// 300) gives the box (350, 290, 100, 20).
QRect AreaRecordOverlayQt::_size_label_box(const QRect& display_rect) {
  const QString size_text = record_frame::size_label_text(display_rect.width(), display_rect.height());
  const QFontMetrics fm(size_font());
  const int text_width = fm.horizontalAdvance(size_text);
  const int text_height = fm.height();
  const QPoint c = display_rect.center();
  return QRect(c.x() - text_width / 2 - 5, c.y() - text_height / 2 - 2, text_width + 10, text_height + 4);
}

// Between the press on a handle and the first move there is no preview yet, so the area itself is
// still shown.
bool AreaRecordOverlayQt::_has_preview() const {
  return is_resizing && resize_preview_rect && !resize_preview_rect->isNull();
}

QRect AreaRecordOverlayQt::_label_row_rect() const {
  const QRect shown = _has_preview() ? *resize_preview_rect : area_rect();
  const int label_height = label_row_height();
  const int top_y = shown.y() - label_height - 6;
  // The info label's box ends 10 pixels left of the area's right edge and may
  // reach left beyond the area; the whole row across the window covers it.
  return QRect(0, top_y, width(), label_height).intersected(rect());
}

void AreaRecordOverlayQt::paintEvent(QPaintEvent*) {
  if (_hidden_for_capture) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the old pixels, alpha included. Filling with a transparent colour under
  // the usual SourceOver would leave the previous picture in place.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), QColor(0, 0, 0, 0));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  const bool preview = _has_preview();
  // Everything below is laid out around this rectangle, so the shade, labels and handles follow
  // the preview during a resize.
  const QRect display_rect = preview ? *resize_preview_rect : area_rect();
  QPen pen = preview ? QPen(QColor(0, 180, 255), 3) : QPen(QColor(255, 0, 0), 4);
  if (preview) pen.setStyle(Qt::DashLine);
  const bool show_selection_frame = !is_recording_mode;

  {
    // Four strips leave the area clear. The side strips span only the area's height, because
    // overlapping translucent fills would darken the corners. In a 1000 by 800 window with the
    // area (200, 100, 400, 300), the top is 1000 by 100, the left 200 by 300, the right 400 by 300
    // from x 600, and the bottom 1000 by 400 from y 400.
    const QColor shade(0, 0, 0, 96);
    const int W = width(), H = height();
    const int x = display_rect.x(), y = display_rect.y(), w = display_rect.width(), h = display_rect.height();
    painter.save();
    if (y > 0) painter.fillRect(QRect(0, 0, W, y), shade);
    if (x > 0) painter.fillRect(QRect(0, y, x, h), shade);
    const int right_x = x + w;
    if (right_x < W) painter.fillRect(QRect(right_x, y, W - right_x, h), shade);
    const int bottom_y = y + h;
    if (bottom_y < H) painter.fillRect(QRect(0, bottom_y, W, H - bottom_y), shade);
    painter.restore();
  }

  if (show_selection_frame) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(display_rect);
  }

  const QFont ifont = info_font();
  const QFont dfont = drag_font();
  const int label_height = std::max(QFontMetrics(ifont).height(), QFontMetrics(dfont).height()) + 10;
  const int top_y = display_rect.y() - label_height - 6;
  draw_info_text(painter, display_rect, top_y, label_height, ifont);

  if (show_selection_frame) {
    draw_drag_text(painter, display_rect, top_y, label_height, dfont);
    // The handles need their new places first, since the knob boxes below read handle.rect.
    resize_handles.update_positions(display_rect);
    painter.save();
    painter.setClipping(false);
    // Without compositing the window shape keeps the whole knob box, so that box gets a dark fill,
    // drawn before the handles so that they lie on top.
    if (!_composited) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(50, 50, 50, 200));
      for (const ResizeHandle& handle : resize_handles.handles)
        painter.drawRoundedRect(_handle_knob_box(handle.rect), kHandleKnobRadius, kHandleKnobRadius);
    }
    resize_handles.draw(painter);
    painter.restore();
  }

  if (preview) {
    const QString size_text = record_frame::size_label_text(display_rect.width(), display_rect.height());
    painter.setPen(QPen(QColor(255, 255, 255)));
    painter.setFont(size_font());
    // The window shape uses the same box, so the label is not cut.
    const QRect text_bg_rect = _size_label_box(display_rect);
    painter.fillRect(text_bg_rect, QColor(0, 120, 215, 200));
    painter.drawText(text_bg_rect, Qt::AlignCenter, size_text);
  }

  // Drawn last, so the number lies over everything else in the frame.
  if (countdown_value > 0) draw_countdown(painter, display_rect);
}

void AreaRecordOverlayQt::draw_info_text(QPainter& painter, const QRect& display_rect, int top_y,
                                         int label_height, const QFont& font) const {
  if (!is_recording_mode) return;
  painter.save();
  painter.setFont(font);
  const QString text = _info_label_text();
  const QRect text_bg_rect = _info_label_box(display_rect, top_y, label_height, font);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(50, 50, 50, 220));
  // Half the height as radius turns the box's ends into half circles.
  const qreal radius = label_height / 2.0;
  painter.drawRoundedRect(text_bg_rect, radius, radius);
  painter.setPen(QPen(QColor(255, 80, 80), 1));
  painter.drawText(text_bg_rect, Qt::AlignCenter, text);
  painter.restore();
}

void AreaRecordOverlayQt::draw_drag_text(QPainter& painter, const QRect& display_rect, std::optional<int> top_y,
                                         std::optional<int> label_height, std::optional<QFont> font) const {
  painter.save();
  const QFont f = font.value_or(drag_font());
  painter.setFont(f);
  // A height of 0 counts as not given. The defaults put the label 2 pixels above the area: with a
  // font height of 16 and the area at y 200, the height is 22 and the top 176.
  const int bg_height = (label_height && *label_height != 0) ? *label_height : QFontMetrics(f).height() + 6;
  const int top = top_y ? *top_y : display_rect.y() - bg_height - 2;
  const QRect text_bg_rect = _drag_label_box(display_rect, top, bg_height, f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(50, 50, 50, 200));
  painter.drawRoundedRect(text_bg_rect, bg_height / 2.0, bg_height / 2.0);
  painter.setPen(QPen(QColor(255, 255, 255)));
  painter.drawText(text_bg_rect, Qt::AlignCenter, kDragText);
  painter.restore();
}

// The label's box is rebuilt around the area and not the preview, with the same gap of 6 pixels as
// in paintEvent, so what is grabbed matches what is drawn.
bool AreaRecordOverlayQt::_is_in_drag_area(const QPoint& pos) const {
  const int label_height = label_row_height();
  return _drag_label_box(area_rect(), offset_y - label_height - 6, label_height).contains(pos);
}

void AreaRecordOverlayQt::draw_countdown(QPainter& painter, const QRect& display_rect) const {
  painter.save();
  QFont f(QStringLiteral("Arial"));
  f.setBold(true);
  // The number takes a quarter of the area's shorter side, at least 24 points: 800 by 600 gives
  // 150, while 80 by 60 would give 15 and gets 24.
  f.setPointSize(std::max(24, std::min(area_width, area_height) / 4));
  painter.setFont(f);
  const QString text = QString::number(countdown_value);
  painter.setPen(QPen(QColor(0, 0, 0), 6));
  painter.drawText(display_rect, Qt::AlignCenter, text);
  painter.setPen(QPen(QColor(255, 255, 255), 1));
  painter.drawText(display_rect, Qt::AlignCenter, text);
  painter.restore();
}

void AreaRecordOverlayQt::draw_area_info(QPainter& painter) const {
  painter.save();
  const QRect box(5, area_height - 25, 300, 20);
  painter.fillRect(box, QColor(50, 50, 50, 200));
  painter.setPen(QColor(255, 255, 255));
  painter.setFont(QFont(QStringLiteral("Arial"), 8));
  const QString text = QStringLiteral("  Область: %1, %2 → %3, %4 (%5x%6)")
                           .arg(capture_area.x1)
                           .arg(capture_area.y1)
                           .arg(capture_area.x2)
                           .arg(capture_area.y2)
                           .arg(capture_area.width())
                           .arg(capture_area.height());
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
  painter.restore();
}

// Between full repaints only the label row changes (the recording time), so
// the ticks repaint that row alone (and the whole frame when the compositing
// manager came or went); every change of the area, the preview or
// the mode asks for a full repaint where it happens.
void AreaRecordOverlayQt::update_animation() {
  _follow_compositing();
  update(_label_row_rect());
}

void AreaRecordOverlayQt::_update_duration() {
  // The start time is set only while recording, so a late tick after the end changes nothing.
  if (!recording_start_time) return;
  // If the clock reads earlier than the start, the duration is held at 0.
  recording_duration = std::max(0.0, _now() - *recording_start_time);
  update(_label_row_rect());
}
