// The modal settings dialog: its cards and controls, theme, backdrop and
// fade-in, the values it stores when accepted, and the autostart entry.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>
#include <memory>
#include <optional>

#include "app/core/settings.h"
#include "app/platform/registry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// A card frame with its own soft shadow.
class ModernCard : public QFrame {
  Q_OBJECT
 public:
  explicit ModernCard(QWidget* parent = nullptr);
};

class SettingsWindowQt : public QDialog {
  Q_OBJECT
 public:
  // Uses `settings` (not owned), or a store of its own when none is given.
  explicit SettingsWindowQt(QWidget* parent = nullptr, SettingsManager* settings = nullptr);
  ~SettingsWindowQt() override;

  // Builds every control once; run by the constructor.
  void init_ui();

  // Theme and look.
  void set_theme(const QString& theme);
  void apply_style();
  // The theme button the stored value checks: "auto", "light", or "dark"
  // for every other value (the sheet follows resolve_theme all the same).
  QString stored_theme() const;
  void _apply_glass_shadow(QWidget* widget, int blur = 24, int offset_y = 8, int alpha = 90);
  // Asks for the blur backdrop behind the window; false when there is none.
  bool _enable_acrylic(const QString& theme);
  void setup_animations();
  bool has_backdrop() const { return backdrop_ok_; }

  // Values.
  // Stores the dialog's values and returns the store; a failed file write is reported.
  SettingsManager* get_settings();
  void browse_folder();
  QString _get_click_highlight_color() const;
  void _apply_click_color_button();
  void _update_click_color_visibility();
  void pick_click_color();

  // Autostart entry. Failures of the helpers are thrown as std::runtime_error
  // with the system's description; the two public operations catch them.
  bool check_autostart_registry();
  // True when done, false after a reported failure, nullopt off Windows.
  std::optional<bool> set_autostart(bool enabled);
  static QString _get_autostart_registry_value_name();
  std::optional<QString> _get_preferred_autostart_executable() const;
  QString _get_autostart_registry_command() const;
  std::optional<QString> _get_autostart_shortcut_path() const;
  platform::RegValue _read_autostart_registry_entry() const;
  void _write_autostart_registry_entry(const QString& command);
  void _remove_legacy_autostart_registry_entry();
  void _remove_legacy_autostart_shortcut();

  SettingsManager* settings = nullptr;
  QScrollArea* scroll_area = nullptr;
  QWidget* content_widget = nullptr;
  QVBoxLayout* content_layout = nullptr;
  QPushButton* theme_auto_btn = nullptr;
  QPushButton* theme_light_btn = nullptr;
  QPushButton* theme_dark_btn = nullptr;
  QCheckBox* minimize_to_tray_cb = nullptr;
  QCheckBox* screenshot_two_buttons_cb = nullptr;
  QCheckBox* screenshot_all_screens_cb = nullptr;
  QCheckBox* screenshot_hotkey_cb = nullptr;
  QComboBox* hotkey_combo = nullptr;
  QCheckBox* autostart_cb = nullptr;
  QCheckBox* start_minimized_cb = nullptr;
  QCheckBox* screenshot_on_tray_click_cb = nullptr;
  QCheckBox* show_cursor_in_video_cb = nullptr;
  QCheckBox* show_click_highlight_cb = nullptr;
  QWidget* click_color_row = nullptr;
  QPushButton* click_highlight_color_btn = nullptr;
  QLineEdit* folder_edit = nullptr;
  std::optional<QString> current_theme;
  QPropertyAnimation* fade_animation = nullptr;

 public slots:
  // Refuses a relative save folder with a message and stays open.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Paints an opaque theme background while there is no backdrop behind the window.
  void paintEvent(QPaintEvent* event) override;

 private:
  // The theme a choice or the stored value resolves to.
  QString resolve(const Json& choice) const;

  std::unique_ptr<SettingsManager> own_settings_;
  Json stored_hotkey_combo_;  // kept as it was when it matches no offered choice
  bool backdrop_ok_ = false;
  bool dark_sheet_ = false;
};
