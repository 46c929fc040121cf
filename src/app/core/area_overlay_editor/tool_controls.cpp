// What the tool buttons, the width chooser and the colour button do, and the
// refresh of their faces.
#include <QAbstractItemView>
#include <QPainter>
#include <QPushButton>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/imaging_backend.h"
#include "app/core/area_overlay_editor/panel_styles.h"
#include "app/core/area_overlay_editor/tool_icons.h"
#include "app/core/area_overlay_editor/width_chooser.h"
#include "app/core/color_picker.h"

void AreaOverlayEditorQt::_report_editor_settings() {
  if (!main_app) return;
  try {
    main_app->update_editor_settings(current_tool, line_width, current_color.name());
  } catch (...) {
    // The settings are a convenience for the next editor; this one goes on.
  }
}

// Null for an unknown id, and also when the listed button itself is gone, so callers must check
// the result.
QPushButton* AreaOverlayEditorQt::tool_button(const QString& tool_id) const {
  for (const auto& [id, btn] : tool_buttons)
    if (id == tool_id) return btn.data();
  return nullptr;
}

// The tool is stored first, because both the button styling and the settings report read
// current_tool.
void AreaOverlayEditorQt::set_tool(const QString& tool_id) {
  current_tool = tool_id;
  // The blur's filters load while the first area is drawn.
  if (tool_id == QStringLiteral("blur")) editor_imaging::preload_imaging_backend();
  update_active_tool_button();
  _report_editor_settings();
  update();
}

void AreaOverlayEditorQt::update_active_tool_button() {
  // Until both styles are filled in, the buttons keep the look they have; an empty sheet would
  // wipe it.
  if (_tool_btn_style.isEmpty() || _tool_btn_active_style.isEmpty()) return;
  for (const auto& [id, btn] : tool_buttons)
    if (btn) btn->setStyleSheet(id == current_tool ? _tool_btn_active_style : _tool_btn_style);
}

// An index outside the list (-1 means no row) or a row without a numeric width leaves line_width
// as it was; the report and the redraw happen anyway.
void AreaOverlayEditorQt::on_width_index_changed(int index) {
  if (width_combo && index >= 0 && index < width_combo->count()) {
    bool ok = false;
    const int w = width_combo->itemData(index, Qt::UserRole).toInt(&ok);
    if (ok) line_width = std::max(1, w);
  }
  _report_editor_settings();
  _update_width_icons();
  update();
}

void AreaOverlayEditorQt::choose_color() {
  // The editor may close, and delete itself, while the dialog runs.
  QPointer<AreaOverlayEditorQt> self(this);
  const std::optional<QColor> chosen =
      color_chooser ? color_chooser(current_color, this) : ColorPickerDialog::pick(current_color, this);
  // The self check comes first: after the dialog, members may be touched only if the editor still
  // exists. A cancelled or invalid choice changes nothing.
  if (!self || !chosen || !chosen->isValid()) return;
  current_color = *chosen;
  update_color_button();
  _report_editor_settings();
  update();
}

// The width samples are drawn in the current colour, so a new colour also means new row icons and
// a repaint of both the popup and the closed face.
void AreaOverlayEditorQt::update_color_button() {
  if (color_btn)
    color_btn->setStyleSheet(panel_styles::color_button_style(current_color, _glass_border, _glass_border_hover));
  if (width_combo && width_combo->count() > 0) {
    _update_width_icons();
    if (width_combo->view()) width_combo->view()->update();
    width_combo->update();
  }
}

void AreaOverlayEditorQt::_update_width_icons() {
  if (!width_combo || width_combo->count() == 0) return;
  const QColor color = current_color;
  const int n = width_combo->count();
  try {
    for (int i = 0; i < n; ++i) {
      bool ok = false;
      int w = width_combo->itemData(i, Qt::UserRole).toInt(&ok);
      // A row without a numeric width is drawn as 2, the same fallback the popup's delegate uses.
      if (!ok) w = 2;
      width_combo->setItemIcon(i, QIcon(tool_icons::width_sample(color, w)));
      // The text is blanked so that the row shows only its line; the width stays in the user data.
      width_combo->setItemText(i, QString());
    }
  } catch (...) {
    return;
  }
  // Row i is taken to hold width i + 1. With 10 rows, width 3 selects row 2 and width 14 is held
  // at the last row, 9.
  width_combo->setCurrentIndex(std::max(0, std::min(n - 1, line_width - 1)));
}

// Redraws the ring with the current number_counter, so it has to be called again after the counter
// changes.
void AreaOverlayEditorQt::_update_numbers_tool_icon() {
  QPushButton* btn = tool_button(QStringLiteral("numbers"));
  if (!btn) return;
  try {
    const QPixmap pm = tool_icons::numbers_icon(number_counter);
    btn->setIcon(QIcon(pm));
    btn->setIconSize(_tool_icon_size.value_or(QSize(28, 28)));
  } catch (...) {
  }
}
