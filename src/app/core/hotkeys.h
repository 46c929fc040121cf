// The global keyboard combination trigger; also the application's native event filter.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>
#include <functional>

#include "app/core/settings.h"

class HotkeyManager : public QAbstractNativeEventFilter {
 public:
  using Callback = std::function<void()>;

  HotkeyManager();
  ~HotkeyManager() override;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Registers `combo` (text as stored). False with the reason as error text
  // when it cannot be registered; throws std::invalid_argument when `combo`
  // is not a text.
  bool register_combo(const Json& combo, Callback callback);
  void unregister_print_screen();
  QString get_last_info() const;
  void cleanup();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  bool is_filter_installed() const { return filter_installed_; }

 private:
  Callback callback_;
  bool filter_installed_ = false;
  bool registered_ = false;
  QString last_error_;
  QString last_info_;
};
