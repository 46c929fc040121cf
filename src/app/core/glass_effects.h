// The glass look shared by the main window and the settings dialog: a soft
// drop shadow under a widget and the blur-behind backdrop of a window.
#pragma once

#include <QString>

class QObject;
class QWidget;

// A drop shadow (owned by `owner`) under `widget`; nothing when it is null.
void apply_glass_shadow(QObject* owner, QWidget* widget, int blur, int offset_y, int alpha);

// The acrylic backdrop of the theme ("light" or dark) behind `window`, else the
// plain blur-behind. False when the system gives neither (always off Windows).
bool enable_acrylic_backdrop(QWidget* window, const QString& theme);
