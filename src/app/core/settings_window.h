// The modal settings dialog.
#pragma once

#include <QDialog>
#include <memory>

#include "app/core/settings.h"

class SettingsWindowQt : public QDialog {
  Q_OBJECT
 public:
  explicit SettingsWindowQt(QWidget* parent = nullptr, SettingsManager* settings = nullptr);
  ~SettingsWindowQt() override;

  // Stores the dialog's values one by one and returns the store it was given.
  SettingsManager* get_settings();

  SettingsManager* settings = nullptr;

 private:
  std::unique_ptr<SettingsManager> own_settings_;
  Json values_;
};
