// The mouse chord trigger: left and right buttons pressed together, seen by a
// low-level mouse hook and by a 10 ms poll of both buttons.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

// Passes a noticed chord on through a signal, on the UI thread.
class MouseChordEmitter : public QObject {
  Q_OBJECT
 signals:
  void triggered();
};

class MouseHookManager {
 public:
  using Callback = std::function<void()>;

  explicit MouseHookManager(Callback callback = nullptr);
  // Removes the hook and stops the poll.
  ~MouseHookManager();
  MouseHookManager(const MouseHookManager&) = delete;
  MouseHookManager& operator=(const MouseHookManager&) = delete;

  void set_callback(Callback callback);
  // Stores the mode; on Windows installs the hook where it can and starts the
  // poll, true also when only the poll runs (and when already set up); false
  // on other systems.
  bool setup_hooks(bool two_buttons_mode = true);
  // Removes the hook, stops the poll and forgets the buttons; nothing while disabled.
  void remove_hooks();
  void set_two_buttons_mode(bool enabled) { two_buttons_mode_ = enabled; }
  QString get_last_info() const;

  bool is_enabled() const { return enabled_; }
  bool two_buttons_mode() const { return two_buttons_mode_; }
  bool hook_installed() const { return hook_id_ != 0; }
  bool is_polling() const { return poll_timer_.isActive(); }
  const Callback& callback() const { return callback_; }
  const QString& last_error() const { return last_error_; }
  const QString& last_info() const { return last_info_; }

  // The hook procedure: a few comparisons, no allocation, no waiting, never
  // throws; every event goes on to the next hook. The callback runs later, on
  // a turn of the UI thread's loop of its own.
  static intptr_t low_level_mouse_proc(void* context, int n_code, uintptr_t w_param, intptr_t l_param) noexcept;

 private:
  void _emit_trigger_if_ready();
  void _on_triggered();
  void _start_polling();
  void _stop_polling();
  void _poll_buttons_state();
  void _track_button(uintptr_t message, double now);

  Callback callback_;
  uintptr_t hook_id_ = 0;
  bool enabled_ = false;
  bool two_buttons_mode_ = true;
  bool combo_active_ = false;
  double last_trigger_time_ = 0.0;
  double chord_window_sec_ = 0.35;
  bool prev_left_pressed_ = false;
  bool prev_right_pressed_ = false;
  std::optional<double> left_press_time_;
  std::optional<double> right_press_time_;
  MouseChordEmitter emitter_;
  bool user32_ = false;
  bool kernel32_ = false;
  QString last_info_;
  QString last_error_;
  QTimer poll_timer_;
  bool first_trigger_ = true;
};
