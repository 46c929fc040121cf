// Drawing of every annotation kind, one function per kind chosen from a table.
// Coordinates are window-local logical pixels; the caller's transform maps them
// onto the window or onto an exported picture.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <algorithm>
#include <array>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/arrow_head.h"

namespace {

using Editor = AreaOverlayEditorQt;
using DrawFn = void (*)(Editor&, QPainter&, const AnnotationItem&);

// Used by draw_arrow when a record names no style; the same string goes to both the shaft and the
// head calculation.
const QString kDefaultArrowStyle = QStringLiteral("Обычная");

// Red and width 2 stand in for missing values. draw_item builds the pen from these two helpers and
// draw_arrow passes them on to the head, so shaft and head agree.
QColor stroke_color(const AnnotationItem& item) { return item.color.value_or(QColor(Qt::red)); }
int stroke_width(const AnnotationItem& item) { return item.width.value_or(2); }

// Qt's two-point rectangle: `start` top-left, `end` bottom-right, both
// inclusive and not normalised.
QRect two_point_rect(const AnnotationItem& item) { return QRect(item.start.value(), item.end.value()); }

// value() throws when an end point is missing. The caller has to catch that, as the paint pass
// does around draw_item.
void draw_line(Editor&, QPainter& p, const AnnotationItem& item) { p.drawLine(item.start.value(), item.end.value()); }

void draw_arrow(Editor& editor, QPainter& p, const AnnotationItem& item) {
  const QPoint start = item.start.value();
  const QPoint end = item.end.value();
  const QString style = item.style.value_or(kDefaultArrowStyle);
  // The shaft ends at shaft_end, not at the arrow's end point. draw_arrow_head computes the
  // geometry again, so it has to get the same points, width and style or head and shaft would not
  // meet.
  const auto geometry = arrow_head::arrow_geometry(start, end, stroke_width(item), style);
  p.drawLine(start, geometry.shaft_end);
  editor.draw_arrow_head(p, start, end, stroke_width(item), stroke_color(item), style);
}

// No brush is set here, so the shape is an outline as long as the painter still has its default
// empty brush. draw_number and draw_arrow_head restore theirs for that reason to hold.
void draw_rectangle(Editor&, QPainter& p, const AnnotationItem& item) { p.drawRect(two_point_rect(item)); }

void draw_circle(Editor&, QPainter& p, const AnnotationItem& item) { p.drawEllipse(two_point_rect(item)); }

void draw_pen(Editor&, QPainter& p, const AnnotationItem& item) {
  if (!item.points) return;
  const QList<QPoint>& points = *item.points;
  // Starts at 1 to join each point to the one before: 5 points give 4 segments, and a single point
  // draws nothing. The segments are separate lines, so the pen's round caps are what close the
  // corners.
  for (qsizetype i = 1; i < points.size(); ++i) p.drawLine(points[i - 1], points[i]);
}

void draw_blur(Editor& editor, QPainter& p, const AnnotationItem& item) { editor.draw_blur_item(p, item); }

QFont bold_arial(int point_size) {
  QFont font(QStringLiteral("Arial"));
  // QFont accepts only point sizes above zero, hence the floor of 1.
  font.setPointSize(std::max(1, point_size));
  font.setBold(true);
  return font;
}

void draw_text(Editor& editor, QPainter& p, const AnnotationItem& item) {
  const bool in_box = item.rect && item.rect->isValid();
  // Read before save(), so a missing pos throws while the painter's state stack is still balanced.
  // With a valid rect pos is not needed at all.
  const QPoint baseline = in_box ? QPoint() : item.pos.value();
  const QString text = item.text.value_or(QString());
  p.save();
  p.setPen(QPen(item.color.value_or(QColor(Qt::white)), 1));
  // Without a stored size the text follows the editor's line width: 3 gives max(12, 9) = 12, 5
  // gives 15.
  p.setFont(bold_arial(item.size.value_or(std::max(12, editor.line_width * 3))));
  if (in_box)
    p.drawText(*item.rect, Qt::AlignLeft | Qt::AlignTop, text);
  else
    p.drawText(baseline, text);
  p.restore();
}

void draw_number(Editor& editor, QPainter& p, const AnnotationItem& item) {
  const QPoint center = item.center.value();
  // Fallback radius: line width 1 gives 15, line width 3 gives 24.
  const int radius = item.radius.value_or(std::max(15, editor.line_width * 8));
  const QColor color = item.bg_color.value_or(editor.current_color);
  const QString txt = QString::number(item.number.value_or(1));
  // The ring keeps the width it was placed with; older records without one
  // follow the current line width.
  const int ring_width = item.width.value_or(std::max(2, editor.line_width));

  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, ring_width));
  p.drawEllipse(QRect(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius));
  p.setPen(QPen(color, 1));
  p.setFont(bold_arial(item.size.value_or(std::max(16, editor.line_width * 4))));
  // Must follow setFont, since the metrics describe the painter's current font.
  const QFontMetrics fm = p.fontMetrics();
  const int tw = fm.horizontalAdvance(txt);
  const int th = fm.height();
  // drawText takes the baseline, so the digits are lowered by a third of the font height to look
  // centred: a height of 24 puts the baseline 8 below the centre.
  p.drawText(center.x() - tw / 2, center.y() + th / 3, txt);
  p.restore();
}

struct KindDrawing {
  const char* kind;
  bool stroke;  // takes the item's stroke pen first
  DrawFn draw;
};

// The kind strings must equal AnnotationItem::type exactly. A new kind also needs the count
// raised; a count above the number of entries would leave a null name and function.
constexpr std::array<KindDrawing, 8> kKinds = {{
    {"line", true, draw_line},
    {"arrow", true, draw_arrow},
    {"rectangle", true, draw_rectangle},
    {"circle", true, draw_circle},
    {"pen", true, draw_pen},
    {"blur", false, draw_blur},
    {"text", false, draw_text},
    {"number", false, draw_number},
}};

}  // namespace

// The first matching kind is drawn and the search ends; an unknown type draws nothing. For stroke
// kinds the pen stays set on the painter afterwards.
void AreaOverlayEditorQt::draw_item(QPainter& painter, const AnnotationItem& item) {
  for (const KindDrawing& k : kKinds) {
    if (item.type != QLatin1String(k.kind)) continue;
    if (k.stroke) {
      QPen pen(stroke_color(item), stroke_width(item), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter.setPen(pen);
    }
    k.draw(*this, painter, item);
    return;
  }
}

void AreaOverlayEditorQt::draw_arrow_head(QPainter& painter, const QPoint& start, const QPoint& end, int width,
                                          const QColor& color, const QString& style_name) const {
  const auto geometry = arrow_head::arrow_geometry(start, end, width, style_name);
  // Some geometries have no head; the shaft drawn by draw_arrow is then the whole arrow.
  if (!geometry.head) return;
  const auto& head = *geometry.head;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QBrush(color));
  painter.setPen(QPen(color, 1));
  painter.drawPolygon(QPolygon({head.tip, head.left, head.right}));
  painter.restore();
}
