/*
 * Simulates the keyboard listener with one real thread per listener, so callbacks run off the
 * feeding thread. A started listener joins a shared list; feeding copies that list and hands the
 * event to each listener in turn, waiting until its thread has run the callback. Stopping takes
 * the listener off the list, wakes its thread and joins it. One mutex guards the list and start
 * settings, and each listener has its own for its queue.
 */
#include "app/platform/keyboard_listener.h"
#include "app/platform/platform.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/sim_control.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {
namespace {

class SimListener;

struct ListenerState {
  bool available = true;
  std::optional<std::string> start_error;
  // Pointers without ownership: the caller of start_keyboard_listener owns the listener, and
  // stop() removes the entry before the object goes away.
  std::vector<SimListener*> running;
};

std::mutex g_mutex;
ListenerState g_state;

// Leaves the running list as it is, since those listeners still exist and take themselves off in
// stop().
const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state.available = true;
  g_state.start_error.reset();
});

// A thread that takes the events the tests feed and runs the callbacks.
class SimListener final : public KeyboardListener {
 public:
  SimListener(ListenedKeyCallback on_press, ListenedKeyCallback on_release)
      : on_press_(std::move(on_press)), on_release_(std::move(on_release)), thread_([this] { run(); }) {}
  ~SimListener() override { stop(); }

  // May be called again, as the destructor does: the removal then finds nothing and the thread is
  // no longer joinable. It must not run on the listener's own thread, which cannot join itself.
  void stop() override {
    {
      std::lock_guard lock(g_mutex);
      auto& r = g_state.running;
      r.erase(std::remove(r.begin(), r.end(), this), r.end());
    }
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Queues one event and waits until the thread has handled it (or stops).
  void feed(bool press, const ListenedKey& key) {
    std::unique_lock lock(m_);
    if (stopping_) return;
    // One thread handles events in queue order, so the count of handled events tells when this one
    // is done. With two queued before, the ticket is 3 and the wait ends once handled_ reaches 3.
    const uint64_t ticket = ++queued_;
    events_.push_back({press, key});
    cv_.notify_all();
    cv_.wait(lock, [&] { return handled_ >= ticket || stopping_; });
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !events_.empty(); });
      // Stopping wins over queued events, which are dropped; feed() also wakes on stopping_, so it
      // does not wait for them.
      if (stopping_) return;
      const auto [press, key] = events_.front();
      events_.pop_front();
      // The callback runs without the lock so that stop() can set its flag meanwhile.
      lock.unlock();
      (press ? on_press_ : on_release_)(key);
      lock.lock();
      ++handled_;
      cv_.notify_all();
    }
  }

  ListenedKeyCallback on_press_, on_release_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<bool, ListenedKey>> events_;
  uint64_t queued_ = 0, handled_ = 0;
  bool stopping_ = false;
  // Declared last so that it is initialised last: run() starts at once and uses the mutex, queue
  // and flags above.
  std::thread thread_;
};

}  // namespace

bool keyboard_listener_available() {
  std::lock_guard lock(g_mutex);
  return is_windows() && g_state.available;
}

std::unique_ptr<KeyboardListener> start_keyboard_listener(ListenedKeyCallback on_press,
                                                          ListenedKeyCallback on_release, std::string* error) {
  {
    std::lock_guard lock(g_mutex);
    const char* reason = nullptr;
    // Unavailability takes precedence over a start error set by a test.
    if (!is_windows() || !g_state.available) reason = "no keyboard listener on this system";
    if (!reason && g_state.start_error) {
      if (error) *error = *g_state.start_error;
      return nullptr;
    }
    if (reason) {
      if (error) *error = reason;
      return nullptr;
    }
  }
  auto listener = std::make_unique<SimListener>(std::move(on_press), std::move(on_release));
  std::lock_guard lock(g_mutex);
  g_state.running.push_back(listener.get());
  return listener;
}

namespace sim {

void set_keyboard_listener_available(bool available) {
  std::lock_guard lock(g_mutex);
  g_state.available = available;
}

void set_keyboard_listener_start_error(std::optional<std::string> error) {
  std::lock_guard lock(g_mutex);
  g_state.start_error = std::move(error);
}

int running_keyboard_listeners() {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(g_state.running.size());
}

bool feed_keyboard_listener(bool press, const ListenedKey& key) {
  std::vector<SimListener*> targets;
  {
    std::lock_guard lock(g_mutex);
    targets = g_state.running;
  }
  // A listener stopped meanwhile answers at once; the UI thread owns its
  // lifetime and tests feed from that thread, so none is destroyed mid-call.
  for (SimListener* l : targets) l->feed(press, key);
  return !targets.empty();
}

}  // namespace sim
}  // namespace platform
