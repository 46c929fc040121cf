// Pure pieces of the per-user autostart entry: where it lives, the command
// line quoting, and which executable may be registered.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

inline constexpr const char* kAutostartRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutostartValueName = "Тавол_м";
inline constexpr const char* kLegacyShortcutName = "Тавол_м.lnk";

// One argument quoted so that the Microsoft C runtime parses it back unchanged:
// in double quotes when it holds a space or a tab or is empty; a quote becomes
// \" with the backslashes before it doubled; trailing backslashes of a quoted
// argument are doubled; everything else is copied.
QString quote_windows_argument(const QString& arg);
// The arguments quoted one by one and joined by one space.
QString windows_command_line(const QStringList& args);

// The running program's file, as the platform layer gives it.
QString running_executable_path();

// The executable autostart may register: `running` in its final form
// (absolute, links resolved) when it is a regular file, else nullopt.
std::optional<QString> autostart_executable(const QString& running);
