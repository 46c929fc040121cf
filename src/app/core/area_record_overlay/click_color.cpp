// The click-highlight colour: reading it, restyling its button, choosing it.
#include <stdexcept>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/color_picker.h"
#include "app/core/dialog_look.h"
#include "app/core/settings.h"

namespace {
const QString kDefaultClickColor = QStringLiteral("#FFEB3B");
}

// Supplies the two real dialogs; _pick_click_color turns to the standard one only when the picker
// throws.
ClickColorDialogs ClickColorDialogs::defaults() {
  ClickColorDialogs d;
  // Guarded: the dialog dies with its parent should the frame be closed while
  // the dialog runs.
  d.picker = &ColorPickerDialog::pick;
  d.standard = [](const QColor& initial, QWidget* parent, const QString& title) {
    // The theme comes from the frame when the parent is one; with another parent or none the
    // dialog is dark.
    const auto* frame = qobject_cast<const AreaRecordOverlayQt*>(parent);
    return dialog_look::get_color(initial, parent, title, frame ? frame->_is_dark_theme() : true);
  };
  return d;
}

// Falls back to the default without settings, when reading throws, or when the stored value is not
// a string. The string itself is not checked to be a colour.
QString AreaRecordOverlayQt::_current_click_color() const {
  if (!settings) return kDefaultClickColor;
  try {
    const Json value = settings->get("click_highlight_color", kDefaultClickColor.toStdString());
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  } catch (...) {
  }
  return kDefaultClickColor;
}

void AreaRecordOverlayQt::_update_click_color_btn() {
  if (!click_color_btn) return;
  click_color_btn->setStyleSheet(_color_picker_btn_style(_current_click_color()));
}

// Asks for a colour, stores it and restyles the button. Both dialogs are modal and may outlive the
// frame, so self is checked after each before any member is used.
void AreaRecordOverlayQt::_pick_click_color() {
  QPointer<AreaRecordOverlayQt> self(this);
  try {
    const QColor initial(_current_click_color());
    std::optional<QColor> chosen;
    bool picker_failed = false;
    // The inner try keeps a failed picker apart from a cancelled one: failure leads to the
    // standard dialog, while a cancel leaves chosen empty and ends the method.
    try {
      if (!click_color_dialogs.picker) throw std::runtime_error("no colour picker");
      chosen = click_color_dialogs.picker(initial, this);
    } catch (...) {
      picker_failed = true;
    }
    if (!self) return;  // the frame closed while the dialog ran
    if (picker_failed) {
      if (!click_color_dialogs.standard) return;
      const QColor c = click_color_dialogs.standard(initial, this, QStringLiteral("Цвет подсветки кликов"));
      if (!self) return;
      chosen = c;
    }
    if (!chosen || !chosen->isValid()) return;
    // Stored as #rrggbb, so any transparency is dropped. The button reads its colour back from the
    // settings, hence the order.
    if (settings) settings->set("click_highlight_color", chosen->name().toStdString());
    _update_click_color_btn();
  } catch (...) {
  }
}
