// The autostart entry behind the settings dialog's box: the Run value and the
// legacy Startup shortcut.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "app/core/dialog_look.h"
#include "app/core/settings_window/autostart.h"
#include "app/core/settings_window/settings_dialog.h"
#include "app/platform/known_folders.h"
#include "app/platform/platform.h"

namespace {

// Turns a failed step into an exception, so check_autostart_registry and set_autostart can handle
// all their steps in one catch.
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

std::string value_name() { return SettingsWindowQt::_get_autostart_registry_value_name().toStdString(); }

}  // namespace

QString SettingsWindowQt::_get_autostart_registry_value_name() { return QString::fromUtf8(kAutostartValueName); }

std::optional<QString> SettingsWindowQt::_get_preferred_autostart_executable() const {
  return autostart_executable(running_executable_path());
}

// The result is both what gets written and what check_autostart_registry compares the stored text
// with, so a change in quoting makes existing entries look outdated.
QString SettingsWindowQt::_get_autostart_registry_command() const {
  const auto exe = _get_preferred_autostart_executable();
  if (!exe) fail(QStringLiteral("не найден исполняемый файл программы"));
  return windows_command_line({*exe});
}

std::optional<QString> SettingsWindowQt::_get_autostart_shortcut_path() const {
  const auto folder = platform::startup_folder();
  // An empty folder would otherwise give a path relative to the working directory.
  if (!folder || folder->empty()) return std::nullopt;
  return QDir::toNativeSeparators(QDir(QString::fromStdString(*folder)).filePath(QString::fromUtf8(kLegacyShortcutName)));
}

platform::RegValue SettingsWindowQt::_read_autostart_registry_entry() const {
  platform::RegValue value = platform::reg_read_value(kAutostartRunKey, value_name());
  // Only a failed read throws; a value that is not there is returned with its status for the
  // caller to tell apart.
  if (value.status == platform::RegValue::Status::Failed)
    fail(QStringLiteral("чтение реестра: ") + QString::fromStdString(value.error));
  return value;
}

void SettingsWindowQt::_write_autostart_registry_entry(const QString& command) {
  std::string error;
  if (!platform::reg_write_string(kAutostartRunKey, value_name(), command.toStdString(), &error))
    fail(QStringLiteral("запись в реестр: ") + QString::fromStdString(error));
}

// Deletes the same value that _write_autostart_registry_entry writes, so this is also how
// autostart is switched off.
void SettingsWindowQt::_remove_legacy_autostart_registry_entry() {
  std::string error;
  if (!platform::reg_delete_value(kAutostartRunKey, value_name(), &error))
    fail(QStringLiteral("удаление из реестра: ") + QString::fromStdString(error));
}

void SettingsWindowQt::_remove_legacy_autostart_shortcut() {
  const auto path = _get_autostart_shortcut_path();
  if (!path) return;
  const QFileInfo info(*path);
  // exists() follows links and is false for one whose target is gone; isSymLink() still finds it,
  // so a dangling shortcut is removed too.
  if (!info.exists() && !info.isSymLink()) return;
  QFile file(*path);
  if (!file.remove()) fail(QStringLiteral("удаление ярлыка ") + *path + QStringLiteral(": ") + file.errorString());
}

// Reports whether autostart is on and repairs the entry on the way: a value that differs from the
// current command, say after the program was moved to another folder, is rewritten.
bool SettingsWindowQt::check_autostart_registry() {
  if (!platform::is_windows()) return false;
  // The box shows whether a Run value is there: one that cannot be repaired
  // still shows on, so that unchecking the box removes it.
  bool value_present = false;
  try {
    const platform::RegValue stored = _read_autostart_registry_entry();
    const bool found = stored.status == platform::RegValue::Status::Found;
    // Set before the command is composed, since that step can throw and the catch then answers
    // with this flag.
    value_present = found && !stored.empty;
    const QString command = _get_autostart_registry_command();
    if (found && stored.is_text && QString::fromStdString(stored.text) == command) return true;
    bool migrate = value_present;
    // With no usable value, a leftover shortcut still means autostart was on, so it is turned into
    // a Run value.
    if (!migrate) {
      const auto shortcut = _get_autostart_shortcut_path();
      migrate = shortcut && (QFileInfo::exists(*shortcut) || QFileInfo(*shortcut).isSymLink());
    }
    if (!migrate) return false;
    _write_autostart_registry_entry(command);
    // From here the entry exists, so a shortcut that cannot be removed must not make the answer
    // false.
    value_present = true;
    _remove_legacy_autostart_shortcut();
    return true;
  } catch (const std::exception&) {
    return value_present;
  }
}

// Gives nullopt off Windows, where nothing is attempted, true when all steps succeeded, and false
// after the user has been shown the error.
std::optional<bool> SettingsWindowQt::set_autostart(bool enabled) {
  if (!platform::is_windows()) return std::nullopt;
  try {
    if (enabled)
      _write_autostart_registry_entry(_get_autostart_registry_command());
    else
      _remove_legacy_autostart_registry_entry();
    // Runs for both choices: left in place, the shortcut would start the program beside the new
    // entry or despite the switch to off. Coming last, it stays if the registry step throws.
    _remove_legacy_autostart_shortcut();
    return true;
  } catch (const std::exception& e) {
    dialog_look::critical(this, QStringLiteral("Ошибка"),
                          QStringLiteral("Не удалось изменить настройки автозапуска: ") + QString::fromStdString(e.what()),
                          dark_sheet_);
    return false;
  }
}
