/*
 * Turns a press of both mouse buttons into one callback run from the event loop. Two observers
 * feed it: the low-level hook, which times each press message, and a 10 ms timer, which compares
 * the current button state with the previous one. They share the pressed flags and combo_active_,
 * and both end in _emit_trigger_if_ready, whose rate limit merges their reports of one chord.
 * Neither has an effect before setup_hooks, and remove_hooks clears the state they share.
 */
#include "app/core/mouse_hooks.h"

#include <exception>

#include "app/core/button_sampler.h"
#include "app/platform/input_hooks.h"
#include "app/platform/platform.h"

namespace {

QString message_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// The manager is no QObject, so emitter_ is the receiver of both connections: when it is destroyed
// they end, and no lambda holding this runs afterwards.
MouseHookManager::MouseHookManager(Callback callback) : callback_(std::move(callback)) {
  // Queued: the callback never runs inside the hook procedure or the poll.
  QObject::connect(&emitter_, &MouseChordEmitter::triggered, &emitter_, [this] { _on_triggered(); },
                   Qt::QueuedConnection);
  poll_timer_.setInterval(10);
  QObject::connect(&poll_timer_, &QTimer::timeout, &emitter_, [this] { _poll_buttons_state(); });
}

MouseHookManager::~MouseHookManager() { remove_hooks(); }

void MouseHookManager::set_callback(Callback callback) { callback_ = std::move(callback); }

// An error outranks the info text, so after a failed hook installation the caller reads the
// reason, although last_info_ says that polling works.
QString MouseHookManager::get_last_info() const {
  if (!last_error_.isEmpty()) return last_error_;
  if (!last_info_.isEmpty()) return last_info_;
  return QStringLiteral("нет деталей");
}

bool MouseHookManager::setup_hooks(bool two_buttons_mode) {
  two_buttons_mode_ = two_buttons_mode;
  if (!platform::is_windows()) {
    last_error_ = QStringLiteral("Mouse hooks work only on Windows");
    return false;
  }
  // The mode is stored above, so a repeated call can still change it, but it installs no second
  // hook.
  if (enabled_) {
    last_info_ = QStringLiteral("hook already enabled");
    last_error_.clear();
    return true;
  }
  try {
    user32_ = kernel32_ = true;
    hook_id_ = platform::SetWindowsHookExW(platform::kWhMouseLL, &low_level_mouse_proc, this);
    if (!hook_id_) {
      last_error_ = QStringLiteral("SetWindowsHookExW failed. Error code: %1. Polling fallback enabled")
                        .arg(platform::GetLastError());
    } else {
      last_error_.clear();
    }
    // The poll runs beside an installed hook too, not just in its place.
    _start_polling();
    enabled_ = true;
    last_info_ = hook_id_ ? QStringLiteral("mouse hook + polling active") : QStringLiteral("polling fallback active");
    return true;
  } catch (const std::exception& e) {
    last_error_ = QStringLiteral("setup_hooks failed: ") + message_of(e) + QStringLiteral(". Polling fallback enabled");
  } catch (...) {
    last_error_ = QStringLiteral("setup_hooks failed: unknown error. Polling fallback enabled");
  }
  // An exception may come after the hook was installed. It is taken out here, so that hook_id_ = 0
  // does not lose a live hook and the poll works alone.
  if (hook_id_) platform::UnhookWindowsHookEx(hook_id_);
  hook_id_ = 0;
  _start_polling();
  enabled_ = true;
  last_info_ = QStringLiteral("polling fallback active");
  return true;
}

void MouseHookManager::remove_hooks() {
  if (!enabled_) return;
  bool failed = false;
  if (hook_id_ && user32_) {
    try {
      platform::UnhookWindowsHookEx(hook_id_);
    } catch (const std::exception& e) {
      last_error_ = QStringLiteral("UnhookWindowsHookEx failed: ") + message_of(e);
      failed = true;
    } catch (...) {
      last_error_ = QStringLiteral("UnhookWindowsHookEx failed: unknown error");
      failed = true;
    }
  }
  _stop_polling();
  hook_id_ = 0;
  enabled_ = false;
  combo_active_ = prev_left_pressed_ = prev_right_pressed_ = false;
  left_press_time_.reset();
  right_press_time_.reset();
  // An earlier error is left standing, and get_last_info goes on showing it instead of the
  // removal.
  if (last_error_.isEmpty() && !failed) last_info_ = QStringLiteral("mouse hook removed");
}

void MouseHookManager::_start_polling() {
  if (!poll_timer_.isActive()) poll_timer_.start();
}

void MouseHookManager::_stop_polling() {
  if (poll_timer_.isActive()) poll_timer_.stop();
}

void MouseHookManager::_track_button(uintptr_t message, double now) {
  const bool left = message == platform::kWmLButtonDown || message == platform::kWmLButtonUp;
  const bool down = message == platform::kWmLButtonDown || message == platform::kWmRButtonDown;
  bool& pressed = left ? prev_left_pressed_ : prev_right_pressed_;
  std::optional<double>& own = left ? left_press_time_ : right_press_time_;
  const std::optional<double>& other = left ? right_press_time_ : left_press_time_;
  const bool other_pressed = left ? prev_right_pressed_ : prev_left_pressed_;
  pressed = down;
  if (!down) {
    own.reset();
    if (!other_pressed) combo_active_ = false;
    return;
  }
  own = now;
  if (other && now - *other < chord_window_sec_) {
    // Both times are used up by the chord, so pressing one button again while the other stays held
    // finds no partner here.
    left_press_time_.reset();
    right_press_time_.reset();
    _emit_trigger_if_ready();
    combo_active_ = true;
  }
}

intptr_t MouseHookManager::low_level_mouse_proc(void* context, int n_code, uintptr_t w_param,
                                                intptr_t l_param) noexcept {
  auto* self = static_cast<MouseHookManager*>(context);
  try {
    const bool button = w_param == platform::kWmLButtonDown || w_param == platform::kWmLButtonUp ||
                        w_param == platform::kWmRButtonDown || w_param == platform::kWmRButtonUp;
    if (self && n_code >= platform::kHcAction && self->two_buttons_mode_ && button)
      self->_track_button(w_param, platform::monotonic_seconds());
  } catch (const std::exception& e) {
    // Building the text can throw as well, and an exception leaving a noexcept function would end
    // the program.
    try {
      self->last_error_ = QStringLiteral("Mouse hook callback error: ") + message_of(e);
    } catch (...) {
    }
  } catch (...) {
  }
  return platform::CallNextHookEx(n_code, w_param, l_param);
}

void MouseHookManager::_poll_buttons_state() {
  if (!enabled_ || !two_buttons_mode_ || !user32_) return;
  try {
    // Through the shared sampler: a press this poll sees still reaches the click highlights.
    const bool left = buttons::sample_left(buttons::Reader::mouse_chord).down;
    const bool right = (platform::GetAsyncKeyState(platform::kVkRButton) & platform::kKeyDownBit) != 0;
    const bool both = left && right;
    // The hook writes these flags too: a pair it has already recorded as pressed is no new chord
    // for the poll.
    const bool was_both = prev_left_pressed_ && prev_right_pressed_;
    if (both && !was_both && !combo_active_) {
      left_press_time_.reset();
      right_press_time_.reset();
      _emit_trigger_if_ready();
      combo_active_ = true;
    } else if (!both) {
      // Letting go of one button is enough here, while _track_button waits for both to be up.
      combo_active_ = false;
    }
    prev_left_pressed_ = left;
    prev_right_pressed_ = right;
  } catch (const std::exception& e) {
    last_error_ = QStringLiteral("Mouse polling error: ") + message_of(e);
  } catch (...) {
    last_error_ = QStringLiteral("Mouse polling error: unknown error");
  }
}

void MouseHookManager::_emit_trigger_if_ready() {
  // At least 0.15 s lies between two triggers. After one at 5.00 a call at 5.10 is dropped without
  // moving last_trigger_time_, so a call at 5.16 passes.
  const double now = platform::monotonic_seconds();
  // The first chord always passes, whatever the clock's origin.
  if (!first_trigger_ && now - last_trigger_time_ < 0.15) return;
  first_trigger_ = false;
  last_trigger_time_ = now;
  emit emitter_.triggered();
}

void MouseHookManager::_on_triggered() {
  if (!callback_) return;
  try {
    callback_();
  } catch (const std::exception& e) {
    last_error_ = QStringLiteral("Mouse callback failed: ") + message_of(e);
  } catch (...) {
    last_error_ = QStringLiteral("Mouse callback failed: unknown error");
  }
}
