/*
 * Turns raw stored values and typed text into forms the settings dialog can compare, show or
 * store, with no state beyond the constant list of choices.
 */
#include "app/core/settings_window/settings_values.h"

#include <QColor>
#include <QDir>

#include "app/core/hotkeys.h"

const QStringList& hotkey_choices() {
  static const QStringList choices{QStringLiteral("PrintScreen"), QStringLiteral("Alt+PrintScreen")};
  return choices;
}

std::optional<int> hotkey_choice_index(const Json& stored, const QStringList& choices) {
  if (!stored.is_string()) return std::nullopt;
  const ParsedHotkeyCombo parsed = parse_hotkey_combo(QString::fromStdString(stored.get<std::string>()));
  if (!parsed.ok()) return std::nullopt;
  // Keys are compared after parsing, not as text, and the first match wins.
  for (int i = 0; i < choices.size(); ++i)
    if (parsed.same_keys(parse_hotkey_combo(choices[i]))) return i;
  return std::nullopt;
}

bool flag_equals(const Json& stored, bool on) {
  if (stored.is_boolean()) return stored.get<bool>() == on;
  // A stored 2 equals neither state, so both calls give false.
  if (stored.is_number()) return stored.get<double>() == (on ? 1.0 : 0.0);
  return false;
}

std::optional<QString> save_folder_to_store(const QString& text, const QString& default_dir) {
  // Trimming serves this test alone; an accepted path keeps its spaces.
  if (text.trimmed().isEmpty()) return default_dir;
  if (!QDir::isAbsolutePath(text)) return std::nullopt;
  return text;
}

QString sheet_color(const QString& text, const QString& fallback) {
  const QColor color(text);
  return color.isValid() ? color.name() : QColor(fallback).name();
}
