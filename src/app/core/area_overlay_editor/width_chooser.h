// The line-width chooser: a combo box whose face and popup rows show line
// samples instead of numbers.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <functional>

// Paints each popup row as a horizontal line of the row's width (Qt::UserRole)
// in the colour the owner supplies (white without a source).
class _ThicknessDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using ColorSource = std::function<QColor()>;

  explicit _ThicknessDelegate(ColorSource get_color_callable, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  ColorSource get_color;
};

// The closed chooser: the style's frame and drop-down part, then the current
// row's icon stretched across the face.
class _ThicknessCombo : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

namespace width_chooser {

// A row's width: its user data, else its text read as a whole decimal number, else 2.
int row_width_value(const QVariant& user_data, const QString& display_text);

// Where the face's sample goes: the target width max(2, combo width - 2), and
// the top-left corner that centres a pixmap of pixmap_size (floor halves).
int face_target_width(int combo_width);
QPoint face_pixmap_origin(const QRect& combo_rect, const QSize& pixmap_size);

}  // namespace width_chooser
