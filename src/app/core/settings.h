// The user's settings: an ordered JSON object backed by settings.json in the
// local application data folder. Reads come from memory; every change rewrites
// the whole file.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#ifndef _WIN32
#include "app/platform/x11/own_folder_x11.h"
#endif

using Json = nlohmann::ordered_json;

// The on/off rule for flags: true, a non-zero number, or a non-empty text,
// list or object counts as on; everything else (false, 0, "", null) as off.
bool is_on(const Json& value);

// The folder of the settings of `app_name`/`app_subfolder` (the store's
// `app_data_dir`), composed without making it.
QString settings_folder_of(const QString& app_name = QStringLiteral("Brenvik"),
                           const QString& app_subfolder = QStringLiteral("Tavol-m"));

#ifndef _WIN32
// The settings folder opened from the home down, each folder on the way
// judged (see open_own_folder): the folders above it are closed to others'
// writes, the settings folder itself made 0700 or closed so. Throws
// std::runtime_error, saying which folder and what to do, when it cannot be
// made, or when it or a folder on the way is another user's or reached
// through another user's link (nothing in such a folder is read or changed).
platform::x11::OwnFolder open_settings_folder(const QString& app_name = QStringLiteral("Brenvik"),
                                              const QString& app_subfolder = QStringLiteral("Tavol-m"));
#endif

class SettingsManager {
 public:
  // Composes the paths, creates the folder (on Linux through
  // open_settings_folder), builds the defaults and loads the file. Throws
  // std::runtime_error when the folder cannot be created or used.
  explicit SettingsManager(const QString& app_name = QStringLiteral("Brenvik"),
                           const QString& app_subfolder = QStringLiteral("Tavol-m"));

  // The stored value of `key`, or `default_value` when the key is absent.
  Json get(const std::string& key, const Json& default_value = nullptr) const;
  // Stores the value (a new key goes last) and rewrites the file.
  void set(const std::string& key, Json value);
  // Stores every member of `settings_dict` in its order, then writes once.
  void update(const Json& settings_dict);

  void load_settings();
  void save_settings();
  Json _get_default_settings() const;

  Json get_screenshot_dir() const { return get("screenshot_dir"); }
  Json get_theme() const { return get("theme"); }
  Json is_minimize_to_tray() const { return get("minimize_to_tray"); }
  Json is_two_buttons_mode() const { return get("screenshot_two_buttons_enabled"); }
  Json is_autostart_enabled() const { return get("autostart_enabled"); }
  Json should_start_minimized() const { return get("start_minimized"); }
  Json should_screenshot_on_tray_click() const { return get("screenshot_on_tray_click"); }
  Json should_screenshot_all_screens() const { return get("screenshot_all_screens"); }
  Json is_hotkey_enabled() const { return get("screenshot_hotkey_enabled"); }
  Json get_hotkey_combo() const { return get("screenshot_hotkey_combo"); }
  Json should_editor_ctrl_c_copy() const { return get("editor_ctrl_c_copy_enabled"); }
  Json should_editor_ctrl_s_save() const { return get("editor_ctrl_s_save_enabled"); }

  QString app_name;
  QString app_subfolder;
  QString app_data_dir;
  QString settings_path;
  Json settings;

  // The file text for a settings object: two-space indent, CR LF, raw UTF-8.
  static QByteArray serialize(const Json& settings);

 private:
  bool _write_file();
  // Copies a file that could not be read to "settings.json.bad" (a newer one
  // replaces an older) and names it on standard error; false when the copy
  // fails, and the file must then stay.
  bool _keep_unreadable_file();
  bool _unreadable_file = false;
  // The file read has another name too: it is replaced at the first write.
  bool _replace_file = false;
  bool _keep_failure_reported = false;
  void _migrate();
  void _read();
#ifndef _WIN32
  // The folder as it was judged: the file is read and written relative to it,
  // never through a link, and what is not the user's file under its name is
  // set aside.
  std::shared_ptr<const platform::x11::OwnFolder> _folder;
#endif
};

// The user's home folder: USERPROFILE, else HOMEDRIVE + HOMEPATH, else HOME (an
// empty value counts as not set), else the toolkit's home.
QString user_home_dir();
// Parts joined with the platform's separator, without doubling one.
QString join_path(const QString& base, const QString& part);
// The default save folder: the home folder joined with "Desktop".
QString default_screenshot_dir();
