/*
 * Shows line widths as drawn lines, both in the popup rows and on the closed combo box. The
 * delegate reads a row's width from the model and asks its colour source at each paint, so a
 * colour change needs only a repaint. The closed face instead stretches the current row's
 * ready-made icon, which must be refreshed by whoever sets it. The small functions hold the
 * arithmetic the two painters use.
 */
#include "app/core/area_overlay_editor/width_chooser.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace width_chooser {

namespace {
// Plain division truncates toward zero, which would shift a pixmap larger than the face
// differently from a smaller one: -3 gives -2 here, not -1.
int floor_div2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

// User data that is present but not a number gives 2 at once; the text is tried only when there is
// no user data.
int row_width_value(const QVariant& user_data, const QString& display_text) {
  if (user_data.isValid() && !user_data.isNull()) {
    bool ok = false;
    const int v = user_data.toInt(&ok);
    return ok ? v : 2;
  }
  bool ok = false;
  const int v = display_text.trimmed().toInt(&ok, 10);
  return ok ? v : 2;
}

int face_target_width(int combo_width) { return std::max(2, combo_width - 2); }

QPoint face_pixmap_origin(const QRect& combo_rect, const QSize& pixmap_size) {
  return QPoint(combo_rect.left() + floor_div2(combo_rect.width() - pixmap_size.width()),
                combo_rect.top() + floor_div2(combo_rect.height() - pixmap_size.height()));
}

}  // namespace width_chooser

_ThicknessDelegate::_ThicknessDelegate(ColorSource get_color_callable, QObject* parent)
    : QStyledItemDelegate(parent), get_color(std::move(get_color_callable)) {}

void _ThicknessDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const int value = width_chooser::row_width_value(index.data(Qt::UserRole), index.data(Qt::DisplayRole).toString());
  // The view paints its rows with the same painter, so the pen set here must not leak into the
  // next one.
  painter->save();
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
  const QRect r = option.rect;
  const int y = r.center().y();
  // The inset leaves room for the round caps, which reach half the pen width beyond each end.
  const int x1 = r.left() + 10;
  const int x2 = r.right() - 10;
  const QColor color = get_color ? get_color() : QColor(Qt::white);
  QPen pen(color, std::max(1, value), Qt::SolidLine, Qt::RoundCap);
  painter->setPen(pen);
  painter->drawLine(x1, y, x2, y);
  painter->restore();
}

QSize _ThicknessDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  return QSize(base.width(), std::max(30, base.height()));
}

void _ThicknessCombo::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);

  // Without an icon the face stays at the bare frame.
  if (opt.currentIcon.isNull()) {
    painter.end();
    return;
  }
  QPixmap pm = opt.currentIcon.pixmap(opt.iconSize, QIcon::Normal, QIcon::On);
  const int target_w = width_chooser::face_target_width(width());
  // Only the width is stretched; the height is kept so that the sample's thickness still matches
  // the line.
  if (pm.width() != target_w)
    pm = pm.scaled(target_w, pm.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QPoint at = width_chooser::face_pixmap_origin(rect(), pm.size());
  painter.drawPixmap(at, pm);
  painter.end();
}
