// The main window: the composition root that owns the settings store and one
// manager of each kind, wires them, shows the status text and the glass look,
// hides to the tray and exits in order.
#pragma once

#include <QColor>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

#include "app/core/hotkeys.h"
#include "app/core/mouse_hooks.h"
#include "app/core/recording.h"
#include "app/core/screenshot/screenshot_manager.h"
#include "app/core/settings.h"
#include "app/core/tray.h"

// The stored geometry made safe to apply: the size at most the desktop's
// bounding rectangle, and a window wholly off every screen brought onto the
// primary one (at the usual offset of 100 where it fits).
QRect fit_window_geometry(const QRect& wanted, const QList<QRect>& screens, const QRect& primary);

class ScreenCaptureMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  ScreenCaptureMainWindow();
  ~ScreenCaptureMainWindow() override;

  void init_ui();

  // Wiring and applying settings.
  void setup_event_handlers();
  void load_settings();
  void _apply_app_icon();
  void _setup_mouse_hooks();
  void _setup_hotkeys();
  void _trigger_hotkey_screenshot();
  // True from a screenshot's or a recording's request until its full-screen
  // area choice has closed, and from the start of the exit on: every road
  // asks this before opening another.
  bool area_choice_busy() const;

  // Look.
  QString detect_system_theme() const;
  void apply_theme();
  void _apply_glass_shadow(QWidget* widget, int blur = 28, int offset_y = 10, int alpha = 110);
  // True when the system took the backdrop request.
  bool _enable_acrylic(const QString& theme);
  static QString dark_style_sheet();
  static QString light_style_sheet();
  // True while the dark sheet is on (dialogs opened for the window take its look).
  bool is_dark_look() const { return sheet_dark_; }

  // Actions, status text and exit.
  void show_from_tray();
  void _show_window();
  void tray_screenshot();
  void tray_record();
  void toggle_quiet_mode();
  void open_settings();
  void exit_from_tray();
  void hide_to_tray();
  virtual void update_status(const QString& message);
  void _refresh_status_label();
  // Grows the window's height (never its width, never smaller) until the
  // word-wrapped status text and the rest of the panel fit.
  void _fit_height_to_contents();
  void save_window_geometry();
  // Runs once: a later call (a second quit signal, the tray's exit while the
  // first exit waits for a save) does nothing.
  void cleanup_and_exit();

  std::unique_ptr<SettingsManager> settings;
  std::unique_ptr<TrayManager> tray_manager;
  std::unique_ptr<MouseHookManager> mouse_hooks;
  std::unique_ptr<HotkeyManager> hotkey_manager;
  std::unique_ptr<ScreenshotManager> screenshot_manager;
  std::unique_ptr<RecordingManager> recording_manager;
  QString _mouse_status;
  QString _hotkey_status;

  QPushButton* screenshot_btn = nullptr;
  QPushButton* record_btn = nullptr;
  QPushButton* stop_record_btn = nullptr;
  QLabel* info_label = nullptr;
  QLabel* settings_link = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QString _resolved_theme() const;
  void _apply_geometry();
  void _apply_panel_background(bool backdrop_ok);
  void _setup_mouse_hooks_if_enabled();

  bool sheet_dark_ = false;
  bool exiting_ = false;  // the exit has begun
  QColor corner_fill_;  // painted behind the panel where no compositor shows the desktop
  QString base_sheet_;
  QObject guard_;  // context of the deferred steps
};
