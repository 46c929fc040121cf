// Style sheets of the editor's panels in the dark and the light glass look.
#pragma once

#include <QColor>
#include <QString>

namespace panel_styles {

struct Look {
  QString tool_btn;         // a tool button that is not the current tool
  QString tool_btn_active;  // the current tool's button
  QString glass_border;     // the colour button's border, normal and hovered
  QString glass_border_hover;
  QString copy;
  QString save;
  QString close;
  QString undo_clear;
};

const Look& look(bool dark);

// The width chooser looks the same in both themes.
const QString& combo_style();
// The tools and copy/save panels; the undo/clear group.
const QString& container_style();
const QString& group_style();
// The undo button's sheet: the group's button sheet with less vertical padding.
QString undo_style(const Look& l);

// The colour button filled with `color`. Only a valid colour's name() goes into
// the sheet (an invalid one gives red); empty border texts take the dark defaults.
QString color_button_style(const QColor& color, const QString& border, const QString& border_hover);

}  // namespace panel_styles
