// The program's own modal colour dialog: preview, 30 preset swatches, a HEX
// field and red, green and blue sliders with spin boxes.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QLineEdit;
class QSlider;
class QSpinBox;
class QWidget;

class ColorPickerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ColorPickerDialog(const QColor& initial_color = QColor(255, 0, 0), QWidget* parent = nullptr);

  // The chosen colour; read it after exec() returned Accepted.
  QColor get_color() const { return selected_color; }

  // Runs a dialog on the heap from `initial`: the accepted colour, or none when
  // it was cancelled or `parent` went away (and took the dialog) meanwhile.
  static std::optional<QColor> pick(const QColor& initial, QWidget* parent);

  static const QStringList& preset_colors();
  static constexpr int columns = 6;
  static constexpr int btn_size = 32;

  QColor selected_color;
  bool updating = false;

  QWidget* color_preview = nullptr;
  QLineEdit* hex_input = nullptr;
  QSlider* r_slider = nullptr;
  QSlider* g_slider = nullptr;
  QSlider* b_slider = nullptr;
  QSpinBox* r_spin = nullptr;
  QSpinBox* g_spin = nullptr;
  QSpinBox* b_spin = nullptr;

  void set_color_from_hex(const QString& hex_color);
  void update_color_from_sliders();
  void update_color_from_hex(const QString& text);
  void update_preview();
  void update_ui();
  // Sliders and spin boxes to `selected_color`; the caller blocks their signals.
  void _show_rgb();

 private:
  void init_ui();
  void apply_styles();
};
