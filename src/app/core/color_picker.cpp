/*
 * Keeps one colour, selected_color, in step across a preview, a HEX field, three sliders and three
 * spin boxes. A swatch click, a typed HEX text or a moved slider each enters through its own
 * handler, which stores the colour and then refreshes the other controls; a spin box goes through
 * its slider. Since refreshing a control can emit the signal that started it all, the handlers
 * share the updating flag and block signals for the moment of the refresh. pick() covers a
 * dialog's whole life, from building it to reading the colour and deleting it.
 */
#include "app/core/color_picker.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/core/assets.h"

namespace {

// name() gives "#rrggbb" without alpha, so the preview of a translucent colour is opaque.
QString preview_style(const QColor& color) {
  return QStringLiteral("background-color: %1; border: 3px solid #444; border-radius: 10px;").arg(color.name());
}

// "#" followed by exactly six hexadecimal digits.
bool is_hex_colour_text(const QString& text) {
  // The length test matters while the user types: on the way to "#FF8800" the field holds "#FF8",
  // which QColor would accept as the short form of #FFFF88. It also turns away colour names such
  // as "red".
  if (text.size() != 7 || !text.startsWith(QLatin1Char('#'))) return false;
  for (int i = 1; i < 7; ++i) {
    const QChar c = text.at(i);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!hex) return false;
  }
  return QColor(text).isValid();
}

const char* const kLabelStyle = "color: #ffffff; font-size: 11px;";

// Set on the dialog and inherited by its children. Widgets with a sheet of their own, such as the
// swatches and the small labels, override it, because Qt lets a widget's own sheet win.
const char* const kDialogStyle = R"(
QDialog { background-color: #1e1e1e; color: #ffffff; }
QLabel { color: #ffffff; background: transparent; }
QSlider { height: 30px; }
QSlider::groove:horizontal {
  border: 1px solid #444; height: 6px;
  background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #333, stop:1 #555);
  border-radius: 3px; margin: 0px;
}
QSlider::handle:horizontal {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #64B5F6, stop:1 #2196F3);
  border: 3px solid #1565C0; width: 22px; height: 22px; margin: -9px 0; border-radius: 11px;
}
QSlider::handle:horizontal:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #90CAF9, stop:1 #42A5F5);
  border: 3px solid #1976D2; width: 24px; height: 24px; margin: -10px 0; border-radius: 12px;
}
QSlider::handle:horizontal:pressed {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #42A5F5, stop:1 #1976D2);
  border: 3px solid #0D47A1;
}
QSpinBox {
  padding: 6px 8px; border: 2px solid #444; border-radius: 6px;
  background-color: #2a2a2a; color: #fff; font-size: 12px; font-weight: bold;
}
QSpinBox:hover { border-color: #2196F3; background-color: #333; }
QSpinBox:focus { border-color: #42A5F5; background-color: #333; }
QSpinBox::up-button, QSpinBox::down-button { width: 0px; height: 0px; border: none; }
QLineEdit {
  padding: 10px 12px; border: 2px solid #444; border-radius: 8px;
  background-color: #2a2a2a; color: #fff; font-size: 14px; font-weight: bold;
  font-family: 'Consolas', 'Courier New', monospace;
}
QLineEdit:hover { border-color: #2196F3; background-color: #333; }
QLineEdit:focus { border-color: #42A5F5; background-color: #333; }
QPushButton {
  background-color: #2196F3; color: #ffffff; border: none; border-radius: 8px;
  padding: 10px 20px; font-weight: bold; font-size: 13px;
}
QPushButton:hover { background-color: #42A5F5; }
QPushButton:pressed { background-color: #1976D2; }
QPushButton:default { background-color: #4CAF50; }
QPushButton:default:hover { background-color: #66BB6A; }
QPushButton:default:pressed { background-color: #388E3C; }
)";

}  // namespace

// The list is built once and lives until the program ends, so the reference stays valid. Its order
// is the order of the swatches, row by row, and each text must suit both QColor and a style sheet.
const QStringList& ColorPickerDialog::preset_colors() {
  static const QStringList colors = {
      "#FF0000", "#FF4444", "#FF8800", "#FFAA00", "#FFDD00", "#FFFF00",  //
      "#88FF00", "#00FF00", "#00FF88", "#00FFFF", "#0088FF", "#0000FF",  //
      "#4400FF", "#8800FF", "#FF00FF", "#FF0088", "#FFFFFF", "#CCCCCC",  //
      "#888888", "#444444", "#000000", "#8B4513", "#FFA500", "#FFD700",  //
      "#00AEEF", "#1DE9B6", "#7C4DFF", "#FF6E40", "#FFD54F", "#C0CA33",
  };
  return colors;
}

std::optional<QColor> ColorPickerDialog::pick(const QColor& initial, QWidget* parent) {
  // On the heap because a parent deletes its child dialogs: were the parent destroyed inside
  // exec(), a dialog on the stack would be destroyed twice. The QPointer turns null in that case.
  QPointer<ColorPickerDialog> dialog = new ColorPickerDialog(initial, parent);
  const int result = dialog->exec();
  if (!dialog) return std::nullopt;
  std::optional<QColor> chosen;
  // The colour is copied out before the dialog that holds it is deleted; a cancelled dialog leaves
  // the optional empty.
  if (result == QDialog::Accepted) chosen = dialog->get_color();
  delete dialog.data();
  return chosen;
}

// The colour is stored before init_ui() runs, since the controls take their first values from it.
// Its alpha survives only until the first edit: the handlers build opaque colours.
ColorPickerDialog::ColorPickerDialog(const QColor& initial_color, QWidget* parent)
    : QDialog(parent), selected_color(initial_color) {
  init_ui();
}

void ColorPickerDialog::init_ui() {
  setWindowTitle(QStringLiteral("Выбор цвета"));
  setModal(true);
  setFixedSize(560, 480);
  const QString icon = app_icon_path();
  if (QFile::exists(icon)) setWindowIcon(shared_icon(icon));

  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(20, 20, 20, 20);
  main_layout->setSpacing(12);

  // Preview and swatches.
  auto* top_row = new QHBoxLayout();
  top_row->setSpacing(15);

  auto* preview_col = new QVBoxLayout();
  preview_col->setSpacing(5);
  auto* preview_label = new QLabel(QStringLiteral("Выбранный цвет:"));
  preview_label->setStyleSheet(kLabelStyle);
  preview_col->addWidget(preview_label);
  color_preview = new QWidget();
  color_preview->setFixedSize(120, 120);
  color_preview->setStyleSheet(preview_style(selected_color));
  preview_col->addWidget(color_preview);
  preview_col->addStretch();
  top_row->addLayout(preview_col);

  auto* swatch_col = new QVBoxLayout();
  swatch_col->setSpacing(5);
  auto* swatch_label = new QLabel(QStringLiteral("Быстрый выбор:"));
  swatch_label->setStyleSheet(kLabelStyle);
  swatch_col->addWidget(swatch_label);
  auto* palette = new QWidget();
  auto* colors_grid = new QGridLayout(palette);
  colors_grid->setHorizontalSpacing(6);
  colors_grid->setVerticalSpacing(6);
  colors_grid->setContentsMargins(2, 2, 2, 2);
  const QStringList& presets = preset_colors();
  for (int i = 0; i < presets.size(); ++i) {
    const QString color = presets.at(i);
    auto* btn = new QPushButton();
    btn->setFixedSize(btn_size, btn_size);
    btn->setCursor(Qt::PointingHandCursor);
    btn->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 2px solid #333; border-radius: 4px; }"
                                      "QPushButton:hover { border: 2px solid #2196F3; border-width: 3px; }")
                           .arg(color));
    // The lambda holds its own copy of the text, as the loop variable is gone by the time of a
    // click.
    connect(btn, &QPushButton::clicked, this, [this, color] { set_color_from_hex(color); });
    // Fills the grid row by row: with 6 columns, swatch 13 lands in row 13 / 6 = 2, column 13 % 6
    // = 1.
    colors_grid->addWidget(btn, i / columns, i % columns);
  }
  const QMargins m = colors_grid->contentsMargins();
  // Exactly the width of the columns, their gaps and the margins, so the grid has no spare room to
  // spread the swatches: 6 * 32 + 5 * 6 + 2 + 2 = 226 pixels.
  palette->setFixedWidth(columns * btn_size + (columns - 1) * colors_grid->horizontalSpacing() + m.left() +
                         m.right());
  swatch_col->addWidget(palette);
  swatch_col->addStretch();
  top_row->addLayout(swatch_col);
  main_layout->addLayout(top_row);

  auto* separator = new QLabel();
  separator->setFixedHeight(1);
  separator->setStyleSheet(QStringLiteral("background-color: #444;"));
  main_layout->addWidget(separator);

  // HEX field.
  auto* hex_row = new QHBoxLayout();
  auto* hex_label = new QLabel(QStringLiteral("HEX:"));
  hex_label->setStyleSheet(QStringLiteral("color: #ffffff; font-size: 12px; font-weight: bold;"));
  hex_label->setFixedWidth(45);
  hex_row->addWidget(hex_label);
  hex_input = new QLineEdit(selected_color.name().toUpper());
  // Room for "#" and six digits, the one form that the text handler accepts.
  hex_input->setMaxLength(7);
  hex_input->setPlaceholderText(QStringLiteral("#RRGGBB"));
  hex_row->addWidget(hex_input);
  main_layout->addLayout(hex_row);

  // Sliders with spin boxes.
  auto* sliders = new QVBoxLayout();
  sliders->setSpacing(8);
  // The slider and spin box come in as references to pointers, so each call fills the member
  // pointers that the wiring below and the handlers use.
  auto make_row = [&](const QString& name, const QString& style, int value, QSlider*& slider, QSpinBox*& spin) {
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(name);
    label->setFixedWidth(15);
    label->setStyleSheet(style);
    row->addWidget(label);
    slider = new QSlider(Qt::Horizontal);
    // The range must come before the value: with Qt's default maximum of 99, a channel of 255
    // would be cut to 99. The spin box needs the same order.
    slider->setRange(0, 255);
    slider->setValue(value);
    row->addWidget(slider);
    spin = new QSpinBox();
    spin->setRange(0, 255);
    spin->setValue(value);
    spin->setFixedWidth(60);
    row->addWidget(spin);
    sliders->addLayout(row);
  };
  make_row(QStringLiteral("R"), QStringLiteral("color: #FF6666; font-weight: bold;"), selected_color.red(), r_slider,
           r_spin);
  make_row(QStringLiteral("G"), QStringLiteral("color: #66FF66; font-weight: bold;"), selected_color.green(),
           g_slider, g_spin);
  make_row(QStringLiteral("B"), QStringLiteral("color: #6666FF; font-weight: bold;"), selected_color.blue(), b_slider,
           b_spin);
  main_layout->addLayout(sliders);
  main_layout->addStretch();

  // Buttons.
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto* cancel_btn = new QPushButton(QStringLiteral("✕ Отмена"));
  cancel_btn->setMinimumHeight(40);
  buttons->addWidget(cancel_btn);
  auto* ok_btn = new QPushButton(QStringLiteral("✓ Выбрать"));
  ok_btn->setMinimumHeight(40);
  // Enter in the dialog presses this button, and the sheet's QPushButton:default rules colour it
  // differently from the cancel button.
  ok_btn->setDefault(true);
  buttons->addWidget(ok_btn);
  main_layout->addLayout(buttons);

  // Wiring, after the initial values so that building runs no handler.
  connect(hex_input, &QLineEdit::textChanged, this, &ColorPickerDialog::update_color_from_hex);
  // A spin box reaches the colour only through its slider. Typing 10 moves the slider to 10, whose
  // signal runs the handler and sets the spin box to 10 again; an unchanged value emits nothing,
  // so the exchange ends there.
  for (auto [slider, spin] : {std::pair{r_slider, r_spin}, std::pair{g_slider, g_spin}, std::pair{b_slider, b_spin}}) {
    connect(slider, &QSlider::valueChanged, this, &ColorPickerDialog::update_color_from_sliders);
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
  }
  connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_btn, &QPushButton::clicked, this, &QDialog::accept);

  apply_styles();
}

void ColorPickerDialog::apply_styles() { setStyleSheet(QString::fromUtf8(kDialogStyle)); }

// Serves the swatches. The text is not checked here, so callers must pass one that QColor can
// parse.
void ColorPickerDialog::set_color_from_hex(const QString& hex_color) {
  if (updating) return;
  updating = true;
  selected_color = QColor(hex_color);
  update_ui();
  updating = false;
}

// The spin boxes are set directly because blocked sliders do not pass their values on. A spin box
// that still emits finds its slider at the same value already, so nothing further happens.
void ColorPickerDialog::_show_rgb() {
  r_slider->setValue(selected_color.red());
  g_slider->setValue(selected_color.green());
  b_slider->setValue(selected_color.blue());
  r_spin->setValue(selected_color.red());
  g_spin->setValue(selected_color.green());
  b_spin->setValue(selected_color.blue());
}

// Refreshes all the controls from selected_color, for a change that came from none of them. The
// blockers end with the inner scope, so the controls emit again afterwards.
void ColorPickerDialog::update_ui() {
  {
    const QSignalBlocker br(r_slider), bg(g_slider), bb(b_slider), bh(hex_input);
    _show_rgb();
    hex_input->setText(selected_color.name().toUpper());
  }
  update_preview();
}

void ColorPickerDialog::update_color_from_sliders() {
  if (updating) return;
  updating = true;
  // All three sliders are read whichever one moved; the other two still hold their channels of the
  // current colour.
  selected_color = QColor(r_slider->value(), g_slider->value(), b_slider->value());
  update_preview();
  {
    // Without the blocker, the new text would be sent to the HEX handler as if the user had typed
    // it.
    const QSignalBlocker bh(hex_input);
    hex_input->setText(selected_color.name().toUpper());
  }
  updating = false;
}

void ColorPickerDialog::update_color_from_hex(const QString& text) {
  if (updating) return;
  // Unfinished text changes nothing: the last complete colour stays selected, and accepting the
  // dialog now returns that one.
  if (!is_hex_colour_text(text)) return;
  updating = true;
  selected_color = QColor(text);
  {
    // The HEX field is left out of this refresh, so the user's typing keeps its letter case and
    // cursor position.
    const QSignalBlocker br(r_slider), bg(g_slider), bb(b_slider);
    _show_rgb();
  }
  update_preview();
  updating = false;
}

void ColorPickerDialog::update_preview() { color_preview->setStyleSheet(preview_style(selected_color)); }
