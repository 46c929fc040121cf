// The one theme rule of the glass windows (main window and settings dialog):
// how a stored theme resolves and which style sheet it gives.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "app/core/settings.h"

// "dark" or "light" from the palette's window colour (red + green + blue
// below 384 is dark); without a colour, the Windows setting; else "light".
QString system_theme_from(std::optional<QColor> window_color);
// The system's theme now: system_theme_from with the application palette's
// window colour while an application runs.
QString system_theme();
// A stored theme resolved: "auto" becomes `system_theme()`, any other text
// stays as it is, a value that is no text becomes empty.
QString resolve_theme(const Json& stored, const std::function<QString()>& system_theme);
// Only "dark" wears the dark style sheets; any other value ("light", a
// hand-edited "blue") the light ones.
bool uses_dark_sheet(const QString& resolved_theme);
