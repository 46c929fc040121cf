/*
 * Shows a bare modal dialog with a save and a cancel button, and carries a fixed list of settings
 * through it. The constructor copies the listed keys from the store into values_, and get_settings
 * writes those copies back. The buttons just close the dialog with accept or reject, so pressing
 * save stores nothing until the caller asks for get_settings.
 */
#include "app/core/settings_window.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Both the constructor and get_settings walk this list, so a key left out here is neither read nor
// written back.
const char* const kKeys[] = {"theme",
                             "minimize_to_tray",
                             "screenshot_two_buttons_enabled",
                             "screenshot_all_screens",
                             "screenshot_hotkey_enabled",
                             "screenshot_hotkey_combo",
                             "autostart_enabled",
                             "start_minimized",
                             "screenshot_on_tray_click",
                             "show_cursor_in_video",
                             "show_click_highlight",
                             "click_highlight_color",
                             "screenshot_dir"};
}

SettingsWindowQt::SettingsWindowQt(QWidget* parent, SettingsManager* settings_)
    : QDialog(parent), settings(settings_) {
  // Without a store from the caller the dialog owns one, and the pointer get_settings returns then
  // dies with the dialog.
  if (!settings) {
    own_settings_ = std::make_unique<SettingsManager>();
    settings = own_settings_.get();
  }
  setWindowTitle(QStringLiteral("Настройки"));
  setModal(true);
  values_ = Json::object();
  for (const char* key : kKeys) values_[key] = settings->get(key);

  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QDialogButtonBox(this);
  auto* save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
  auto* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  save->setObjectName(QStringLiteral("save_btn"));
  cancel->setObjectName(QStringLiteral("cancel_btn"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

SettingsWindowQt::~SettingsWindowQt() = default;

SettingsManager* SettingsWindowQt::get_settings() {
  for (const char* key : kKeys) settings->set(key, values_[key]);
  return settings;
}
