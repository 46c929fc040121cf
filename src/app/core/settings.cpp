#include "app/core/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <stdexcept>

#include "app/platform/environment.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString env_value(const char* name) {
  auto v = platform::get_env(name);
  return v ? QString::fromStdString(*v) : QString();
}

// An empty value counts as not set: it would put the files in the working folder.
bool env_is_set(const char* name) {
  const auto v = platform::get_env(name);
  return v && !v->empty();
}

// Deeper files are treated as broken: copying or freeing such a value recurses
// once per level and would overflow the stack.
constexpr int kMaxNesting = 256;

// Parses bytes as a JSON object; nullopt for anything else. A leading
// byte-order mark is tolerated; invalid UTF-8 is rejected by the parser.
std::optional<Json> parse_object(const QByteArray& bytes) {
  QByteArray data = bytes;
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  bool too_deep = false;
  // Levels past the limit are dropped while parsing, so no deep value is ever built.
  const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth > kMaxNesting)
      too_deep = true;
    return !too_deep;
  };
  Json parsed = Json::parse(data.constBegin(), data.constEnd(), limit, /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

constexpr const char* kFileName = "settings.json";

void merge_into(Json& target, const Json& object) {
  for (const auto& [key, value] : object.items()) target[key] = value;
}

}  // namespace

bool is_on(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

QString user_home_dir() {
  if (env_is_set("USERPROFILE")) return env_value("USERPROFILE");
  if (env_is_set("HOMEPATH")) return env_value("HOMEDRIVE") + env_value("HOMEPATH");
  if (env_is_set("HOME")) return env_value("HOME");
  return QDir::homePath();
}

QString join_path(const QString& base, const QString& part) {
  const QChar sep = QLatin1Char(platform::path_separator());
  if (base.isEmpty()) return part;
  if (base.endsWith(sep) || base.endsWith(QLatin1Char('/'))) return base + part;
  return base + sep + part;
}

QString default_screenshot_dir() { return join_path(user_home_dir(), QStringLiteral("Desktop")); }

QString settings_folder_of(const QString& app_name, const QString& app_subfolder) {
  QString dir = user_home_dir();
  for (const QString& part : {QStringLiteral("AppData"), QStringLiteral("Local"), app_name, app_subfolder})
    dir = join_path(dir, part);
  return dir;
}

#ifndef _WIN32
platform::x11::OwnFolder open_settings_folder(const QString& app_name, const QString& app_subfolder) {
  using platform::x11::OwnFolder;
  std::vector<platform::x11::FolderStep> steps;
  for (const QString& part : {QStringLiteral("AppData"), QStringLiteral("Local"), app_name})
    steps.push_back({QFile::encodeName(part).toStdString(), false});
  steps.push_back({QFile::encodeName(app_subfolder).toStdString(), true});
  OwnFolder folder = platform::x11::open_own_folder(QFile::encodeName(user_home_dir()).toStdString(), steps);
  if (folder.state == OwnFolder::State::failed || folder.state == OwnFolder::State::missing)
    throw std::runtime_error("cannot create the settings folder: " + folder.problem);
  if (folder.state == OwnFolder::State::foreign)
    throw std::runtime_error("the settings folder cannot be used: " + folder.problem +
                             "; nothing in it was read or changed. Move it out of the way (" +
                             (folder.user_may_move ? "it lies in a folder of yours, so you can rename it"
                                                   : "its owner or root can") +
                             "), then start again");
  if (folder.state == OwnFolder::State::open)
    std::fprintf(stderr, "Tavol_m: the settings folder is not the user's alone: %s\n", folder.problem.c_str());
  return folder;
}
#endif

SettingsManager::SettingsManager(const QString& app_name_, const QString& app_subfolder_)
    : app_name(app_name_), app_subfolder(app_subfolder_) {
  app_data_dir = settings_folder_of(app_name, app_subfolder);
#ifdef _WIN32
  if (!QDir().mkpath(app_data_dir) || !QFileInfo(app_data_dir).isDir())
    throw std::runtime_error("cannot create the settings folder: " + app_data_dir.toStdString());
#else
  _folder = std::make_shared<const platform::x11::OwnFolder>(open_settings_folder(app_name, app_subfolder));
#endif
  settings_path = join_path(app_data_dir, QLatin1String(kFileName));
  settings = _get_default_settings();
  load_settings();
  // A file that has another name too is never changed in place: it is
  // replaced at once by a file of its own, and the other name keeps its own.
  if (_replace_file) save_settings();
}

Json SettingsManager::_get_default_settings() const {
  Json d = Json::object();
  d["screenshot_dir"] = default_screenshot_dir().toStdString();
  d["theme"] = "auto";
  d["minimize_to_tray"] = true;
  d["screenshot_two_buttons_enabled"] = true;
  d["screenshot_all_screens"] = false;
  d["autostart_enabled"] = false;
  d["start_minimized"] = false;
  d["screenshot_on_tray_click"] = false;
  d["last_tool"] = "arrow";
  d["line_width"] = 3;
  d["color"] = "red";
  d["arrow_style"] = "Обычная";
  d["window_geometry"] = "400x280+100+100";
  d["show_cursor_in_video"] = true;
  d["show_click_highlight"] = false;
  d["click_highlight_color"] = "#FFEB3B";
  d["screenshot_hotkey_enabled"] = true;
  d["screenshot_hotkey_combo"] = "alt+printscreen";
  d["editor_ctrl_c_copy_enabled"] = true;
  d["editor_ctrl_s_save_enabled"] = true;
  return d;
}

Json SettingsManager::get(const std::string& key, const Json& default_value) const {
  auto it = settings.find(key);
  return it == settings.end() ? default_value : *it;
}

void SettingsManager::set(const std::string& key, Json value) {
  settings[key] = std::move(value);
  save_settings();
}

void SettingsManager::update(const Json& settings_dict) {
  if (settings_dict.is_object()) merge_into(settings, settings_dict);
  save_settings();
}

void SettingsManager::load_settings() {
  _migrate();
  _read();
}

void SettingsManager::_migrate() {
  const QString old_path =
      join_path(QString::fromStdString(platform::program_dir()), QStringLiteral("settings.json"));
  if (!QFileInfo::exists(old_path) || QFileInfo::exists(settings_path)) return;
  auto fail = [](const QString& why) {
    std::printf("Ошибка при переносе настроек: %s\n", why.toUtf8().constData());
    std::fflush(stdout);
  };
  QFile old_file(old_path);
  if (!old_file.open(QIODevice::ReadOnly)) return fail(old_file.errorString());
  auto object = parse_object(old_file.readAll());
  old_file.close();
  if (!object) return fail(QStringLiteral("the file is not a JSON object"));
  merge_into(settings, *object);
  // The older file holds the only stored copy until the new one is written.
  if (!_write_file()) return fail(QStringLiteral("cannot write ") + settings_path);
  if (!QFile::remove(old_path)) return fail(QStringLiteral("cannot delete ") + old_path);
}

void SettingsManager::_read() {
#ifdef _WIN32
  QFile file(settings_path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    _unreadable_file = true;
    return;
  }
  const QByteArray bytes = file.readAll();
#else
  // What is not the user's file under the name is set aside, and told so.
  const platform::x11::OwnFile file = platform::x11::open_own_file(
      _folder->fd, _folder->path, kFileName, O_RDONLY, {.other_names = true, .then = " and the defaults are used"});
  if (file.state == platform::x11::OwnFile::State::absent) return;
  // A folder of the user's there holds nothing to keep; it is told once.
  if (file.own_folder) return;
  std::string read;
  if (file.state != platform::x11::OwnFile::State::opened || !platform::x11::read_whole(file.fd, read)) {
    _unreadable_file = true;
    return;
  }
  _replace_file = file.more_names;
  const QByteArray bytes = QByteArray::fromStdString(read);
#endif
  if (auto object = parse_object(bytes))
    merge_into(settings, *object);
  else
    _unreadable_file = !bytes.isEmpty();  // an empty file holds nothing to keep
}

void SettingsManager::save_settings() { _write_file(); }

bool SettingsManager::_keep_unreadable_file() {
  if (!_unreadable_file) return true;
  const QString kept = settings_path + QStringLiteral(".bad");
#ifdef _WIN32
  if (!QFileInfo::exists(settings_path)) {  // gone meanwhile: nothing left to keep
    _unreadable_file = false;
    return true;
  }
  QFile::remove(kept);  // only the newest is kept
  const bool copied = QFile::copy(settings_path, kept);
#else
  const platform::x11::OwnFile file =
      platform::x11::open_own_file(_folder->fd, _folder->path, kFileName, O_RDONLY, {.other_names = true});
  if (file.state == platform::x11::OwnFile::State::absent) {  // gone meanwhile: nothing left to keep
    _unreadable_file = false;
    return true;
  }
  std::string bytes;
  // Only the newest is kept; whatever lay under its name is replaced.
  const bool copied = file.state == platform::x11::OwnFile::State::opened && platform::x11::read_whole(file.fd, bytes) &&
                      platform::x11::replace_own_file(_folder->fd, _folder->path, std::string(kFileName) + ".bad", bytes);
#endif
  if (!copied) {
    if (!_keep_failure_reported)
      std::fprintf(stderr, "Tavol_m: %s could not be read and cannot be kept as %s; it is left as it is\n",
                   QDir::toNativeSeparators(settings_path).toUtf8().constData(),
                   QDir::toNativeSeparators(kept).toUtf8().constData());
    _keep_failure_reported = true;
    return false;
  }
  std::fprintf(stderr, "Tavol_m: %s could not be read; it is kept as %s\n",
               QDir::toNativeSeparators(settings_path).toUtf8().constData(),
               QDir::toNativeSeparators(kept).toUtf8().constData());
  _unreadable_file = false;
  return true;
}

bool SettingsManager::_write_file() {
  // The user's unreadable file is replaced only once a copy of it is kept.
  if (!_keep_unreadable_file()) return false;
  const QByteArray bytes = serialize(settings);
#ifdef _WIN32
  // Written beside the file and moved over it, so a failed write keeps the old one.
  QSaveFile file(settings_path);
  if (file.open(QIODevice::WriteOnly)) {
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
      file.cancelWriting();
      return false;
    }
    return file.commit();
  }
  // A folder that takes no new file while the file itself is writable: in place.
  QFile direct(settings_path);
  if (!direct.exists() || !direct.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return direct.write(bytes) == bytes.size() && direct.flush();
#else
  // Written beside the file and moved over it, so a failed write keeps the
  // old one, and a link under the name is replaced, never written through.
  const std::string text = bytes.toStdString();
  bool made = false;
  if (platform::x11::replace_own_file(_folder->fd, _folder->path, kFileName, text, &made)) {
    _replace_file = false;
    return true;
  }
  if (made) return false;
  // A folder that takes no new file while the file itself is writable: in
  // place, but never a file that has another name too.
  const platform::x11::OwnFile named =
      platform::x11::open_own_file(_folder->fd, _folder->path, kFileName, O_RDONLY, {.other_names = true});
  if (named.state != platform::x11::OwnFile::State::opened || named.more_names) return false;
  const platform::x11::OwnFile direct = platform::x11::open_own_file(_folder->fd, _folder->path, kFileName, O_WRONLY);
  return direct.state == platform::x11::OwnFile::State::opened && ::ftruncate(direct.fd, 0) == 0 &&
         platform::x11::write_whole(direct.fd, text) && ::fdatasync(direct.fd) == 0;
#endif
}

QByteArray SettingsManager::serialize(const Json& value) {
  std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  QByteArray out;
  out.reserve(static_cast<qsizetype>(text.size() + text.size() / 16));
  for (char c : text) {
    if (c == '\n') out.append('\r');
    out.append(c);
  }
  return out;
}
