// The notification-area icon, its themed menu and the painted fallback icon.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QMenu;
class ScreenCaptureMainWindow;

// The style sheet of the tray menu: the light one for exactly "light", else the dark one.
QString get_tray_menu_style(const QString& theme = QStringLiteral("dark"));

// Whether the system has a notification area. Tests may override the answer.
bool system_tray_available();
void set_system_tray_available_override(std::optional<bool> available);

class TrayManager {
 public:
  using Callback = std::function<void()>;

  explicit TrayManager(ScreenCaptureMainWindow* parent = nullptr, const QString& icon_path = QString());
  ~TrayManager();
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  void setup_qt_tray();
  void show_qt_tray();
  void set_screenshot_on_click(bool enabled);
  void set_two_buttons_mode(bool enabled);
  void update_qt_tray_menu();
  void cleanup();
  // Whether the icon is shown in a notification area, so that a hidden main
  // window can be brought back from it.
  bool is_reachable() const;
  // The icon's own tooltip, which tells what a click does.
  QString own_tooltip() const;

  void _on_qt_tray_activated(QSystemTrayIcon::ActivationReason reason);
  void _qt_show_window();
  void _qt_screenshot();
  void _qt_record();
  void _qt_settings();
  void _qt_toggle_quiet_mode();
  void _qt_exit();
  QString _get_quiet_mode_text() const;
  QString _get_quiet_icon_name() const;

  QMenu* _create_qt_tray_menu();
  QIcon _tint_icon(const QIcon& icon, const QColor& color, int size) const;
  QString _resolve_theme() const;
  QIcon create_tray_icon_image() const;

  ScreenCaptureMainWindow* parent = nullptr;
  QString icon_path;
  QPointer<QSystemTrayIcon> qt_tray_icon;
  bool screenshot_on_tray_click = false;
  bool two_buttons_mode = true;
  bool _is_active = false;
  Callback on_show;
  Callback on_screenshot;
  Callback on_record;
  Callback on_quiet_mode_toggle;
  Callback on_settings;
  Callback on_exit;

 private:
  void _release_icon();
  QIcon _icon_picture() const;
  QPointer<QMenu> menu_;
};
