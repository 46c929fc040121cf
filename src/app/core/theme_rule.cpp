/*
 * Decides between light and dark: a stored "auto" is resolved from the application palette, then
 * the Windows registry, then a light default, while other stored names pass through.
 */
#include "app/core/theme_rule.h"

#include <QApplication>
#include <QPalette>

#include "app/platform/platform.h"
#include "app/platform/registry.h"

QString system_theme_from(std::optional<QColor> window_color) {
  if (window_color && window_color->isValid()) {
    // The sum runs from 0 to 765. A grey of 127 gives 381 and is dark; 128 gives 384 and is light.
    const int sum = window_color->red() + window_color->green() + window_color->blue();
    return sum < 384 ? QStringLiteral("dark") : QStringLiteral("light");
  }
  if (platform::is_windows()) {
    const auto value = platform::reg_read_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                                "AppsUseLightTheme");
    // Any value but 1 counts as dark; a missing one falls through to light.
    if (value) return *value == 1 ? QStringLiteral("light") : QStringLiteral("dark");
  }
  return QStringLiteral("light");
}

QString system_theme() {
  std::optional<QColor> color;
  // Without an application object there is no palette to trust, so the colour stays empty.
  if (QApplication::instance()) color = QApplication::palette().color(QPalette::Window);
  return system_theme_from(color);
}

QString resolve_theme(const Json& stored, const std::function<QString()>& system_theme) {
  if (!stored.is_string()) return {};
  const QString name = QString::fromStdString(stored.get<std::string>());
  return name == QLatin1String("auto") ? system_theme() : name;
}

bool uses_dark_sheet(const QString& resolved_theme) { return resolved_theme == QLatin1String("dark"); }
