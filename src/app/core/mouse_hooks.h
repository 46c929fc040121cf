// The mouse chord trigger: left and right buttons pressed together.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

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
  ~MouseHookManager();
  MouseHookManager(const MouseHookManager&) = delete;
  MouseHookManager& operator=(const MouseHookManager&) = delete;

  void set_callback(Callback callback);
  // True when the chord is set up (also when already set up); false off Windows.
  bool setup_hooks(bool two_buttons_mode = true);
  void remove_hooks();

  bool is_enabled() const { return enabled_; }
  const Callback& callback() const { return callback_; }
  const QString& last_error() const { return last_error_; }
  const QString& last_info() const { return last_info_; }

 private:
  void _on_triggered();
  void _poll_buttons();

  Callback callback_;
  MouseChordEmitter emitter_;
  QTimer poll_timer_;
  bool enabled_ = false;
  bool two_buttons_mode_ = true;
  QString last_error_;
  QString last_info_;
};
