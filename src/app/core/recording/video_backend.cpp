#include "app/core/recording/video_backend.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/core/loadable_module.h"
#include "app/core/recording/video_helper_link.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;
#endif

namespace recording {
namespace {
LoadableModule g_video_module(QStringLiteral("tavol_video"), kVideoBackendVersion);

#ifndef _WIN32
using helper::Op;

const QString kHelperGone = QStringLiteral("Процесс записи видео завершился");
const QString kHelperHung = QStringLiteral("Процесс записи видео не отвечает");

// How long a helper may take to answer, in ms: generous, by the work asked.
constexpr int kStartMs = 60000;
constexpr int kOpenMs = 30000;
constexpr int kWriteMs = 10000;
constexpr int kReleaseMs = 10000;   // and 1 ms for each frame written
constexpr int kRemuxMs = 30000;     // and 1 ms for each 4 KiB of the video
// A helper that misses a deadline may only be slow (a disk under writeback
// throttling, heavy swapping): its link is ended, which makes it close its
// video, and it gets this long to do so before it is killed. Added to the
// deadline it covers a stall of some twenty seconds; a helper stopped for
// good (SIGSTOP) is killed after it, and then its video lacks its last cluster.
constexpr int kEndGraceMs = 10000;
// A helper started ahead is ended when its recording does not come by then
// (before it would end by itself, kIdleMs of the helper).
constexpr int kSpareLifeMs = 4 * 60 * 1000;

std::atomic<int> g_write_ms{0};
std::atomic<int> g_remux_ms{0};
std::atomic<int> g_grace_ms{0};
std::atomic<int> g_failing_thread_starts{0};
std::mutex g_hook_mutex;
std::function<void(int64_t)> g_started_hook;  // guarded by g_hook_mutex

int write_ms() { return g_write_ms.load() > 0 ? g_write_ms.load() : kWriteMs; }
int remux_ms() { return g_remux_ms.load() > 0 ? g_remux_ms.load() : kRemuxMs; }
// The grace of a helper whose link was ended; `asked` when not negative.
int grace_ms(int asked) { return g_grace_ms.load() > 0 ? g_grace_ms.load() : asked >= 0 ? asked : kEndGraceMs; }

// A thread of its own for `fn`; throws when none can be made.
void start_thread(std::function<void()> fn) {
  for (int n = g_failing_thread_starts.load(); n > 0;)
    if (g_failing_thread_starts.compare_exchange_weak(n, n - 1))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  std::thread(std::move(fn)).detach();
}

int scaled_ms(int base, int64_t units) {
  return static_cast<int>(std::clamp<int64_t>(base + units, base, std::numeric_limits<int>::max() / 2));
}

std::mutex g_pids_mutex;
std::set<int64_t> g_pids;  // helpers not yet reaped

QString helper_path() { return QDir(LoadableModule::directory()).filePath(QString::fromLatin1(helper::kHelperName)); }

// One helper process and the program's end of its link.
class HelperProcess {
 public:
  enum class Call { ok, gone, hung };

  // Starts the helper and waits until its module has loaded; null with the
  // reason when it cannot start or its module does not load.
  static std::shared_ptr<HelperProcess> start(QString* error) {
    std::shared_ptr<HelperProcess> process = spawn(error);
    if (!process || !process->await_ready(error)) return nullptr;
    return process;
  }

  // Starts the helper without waiting for it; null with the reason when it cannot start.
  static std::shared_ptr<HelperProcess> spawn(QString* error) {
    auto fail = [&](const QString& why) -> std::shared_ptr<HelperProcess> {
      if (error) *error = why;
      return nullptr;
    };
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return fail(QStringLiteral("Не удалось запустить запись видео"));
    const QByteArray path = QFile::encodeName(helper_path());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return fail(QStringLiteral("Не удалось запустить ") + helper_path());
    }
    return std::shared_ptr<HelperProcess>(new HelperProcess(fds[0], pid));
  }

  // Waits until the module of a spawned helper has loaded; false with the
  // reason when it does not (an abort ends the wait).
  bool await_ready(QString* error) {
    QByteArray ready;
    if (!helper::receive_message(fd_, &ready, kStartMs)) {
      abort();
      if (error) *error = kHelperGone;
      return false;
    }
    QDataStream in(ready);
    quint8 op = 0;
    bool ok = false;
    QString why;
    in >> op >> ok >> why;
    if (Op(op) != Op::Ready || !ok) {
      if (error) *error = why.isEmpty() ? kHelperGone : why;
      return false;
    }
    std::function<void(int64_t)> hook;
    {
      std::lock_guard lock(g_hook_mutex);
      hook = g_started_hook;
    }
    if (hook) hook(pid_);
    return true;
  }

  ~HelperProcess() {
    end();
    ::close(fd_);
    std::lock_guard lock(g_pids_mutex);
    g_pids.erase(pid_);
  }

  // Ends the helper and reaps it: it ends at the end of its link, closing
  // its video; one that does not within the grace is killed, and so is one
  // aborted, also while this waits. Every later call fails.
  void end() {
    ::shutdown(fd_, SHUT_RDWR);
    if (!aborted_.load()) wait_for_exit(grace_ms(grace_asked_.load()));
    std::lock_guard lock(pid_mutex_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
    }
  }

  // One request (`request` followed by `tail_size` bytes at `tail`) and its
  // answer within `timeout_ms`. A helper that does not answer in time has its
  // link ended (it may still close its video) and is killed when it is let
  // go after the grace; after any failure every later call fails at once.
  Call call(const QByteArray& request, QByteArray* reply, int timeout_ms, const char* tail = nullptr,
            size_t tail_size = 0) {
    std::lock_guard lock(mutex_);
    if (failed_ != Call::ok) return failed_;
    if (aborted_.load() || hung_up_.load()) {
      call_failed_.store(true);
      return failed_ = Call::gone;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (helper::send_message(fd_, request, tail, tail_size, timeout_ms)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (helper::receive_message(fd_, reply, std::max<int>(0, static_cast<int>(left.count())))) return Call::ok;
    }
    const bool late = !aborted_.load() && !hung_up_.load() && std::chrono::steady_clock::now() >= deadline;
    failed_ = late ? Call::hung : Call::gone;
    call_failed_.store(true);
    if (late || hung_up_.load())
      hang_up();
    else
      abort();
    return failed_;
  }

  // Any thread: kills the helper; the call under way fails at once.
  void abort() {
    aborted_.store(true);
    std::lock_guard lock(pid_mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  // Any thread: closes the program's end of the link: the call under way
  // fails at once, the helper closes its video and ends, and whoever waits in
  // wait_for_end wakes. Once let go, the helper has `grace_ms` to end (the
  // usual grace when negative).
  void hang_up(int grace_ms = -1) {
    if (grace_ms >= 0) grace_asked_.store(grace_ms);
    hung_up_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
  }

  // A second handle of the link, for a watcher that does not hold this
  // object; the caller closes it.
  int watch_link() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

  // Waits at most `timeout_ms` until the link `fd` has ended, is hung up or
  // has an answer; true when one of these came.
  static bool wait_for_end(int fd, int timeout_ms) {
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r != 0;
  }

  // True once a call has failed or the helper was aborted or hung up.
  bool failed() const { return call_failed_.load() || aborted_.load() || hung_up_.load(); }

 private:
  HelperProcess(int fd, pid_t pid) : fd_(fd), pid_(pid) {
    std::lock_guard lock(g_pids_mutex);
    g_pids.insert(pid);
  }

  // Reaps the helper once it has ended, waiting at most `timeout_ms` (less
  // when it is aborted meanwhile); true when it has been reaped.
  bool wait_for_exit(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      {
        std::lock_guard lock(pid_mutex_);
        if (reaped_) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
          reaped_ = true;
          return true;
        }
      }
      if (aborted_.load() || std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::mutex mutex_;
  Call failed_ = Call::ok;  // guarded by mutex_
  std::atomic<bool> aborted_{false};
  std::atomic<bool> hung_up_{false};
  std::atomic<bool> call_failed_{false};
  std::atomic<int> grace_asked_{-1};
  std::mutex pid_mutex_;  // a pid once reaped is never signalled
  bool reaped_ = false;   // guarded by pid_mutex_
  int fd_;
  pid_t pid_;
};

QString failure_text(HelperProcess::Call call) { return call == HelperProcess::Call::hung ? kHelperHung : kHelperGone; }

// Whether the answer says yes; `why` gets its text.
bool answered_yes(const QByteArray& reply, QString* text) {
  QDataStream in(reply);
  bool ok = false;
  in >> ok >> *text;
  return ok;
}

QByteArray remux_request(const QString& input, const QString& output, double fps, int64_t expected_packets) {
  QByteArray message;
  QDataStream(&message, QIODevice::WriteOnly)
      << quint8(Op::Remux) << input << output << fps << qint64(expected_packets);
  return message;
}

RemuxResult remux_in(HelperProcess* process, const QString& input, const QString& output, double fps,
                     int64_t expected_packets) {
  RemuxResult r;
  if (!process) {
    r.error = kHelperGone;
    return r;
  }
  QByteArray reply;
  const HelperProcess::Call call = process->call(remux_request(input, output, fps, expected_packets), &reply,
                                                 scaled_ms(remux_ms(), QFileInfo(input).size() / 4096));
  if (call != HelperProcess::Call::ok) {
    r.error = failure_text(call);
    return r;
  }
  QDataStream in(reply);
  qint64 packets = 0;
  in >> r.ok >> packets >> r.input_bad >> r.count_differs >> r.error;
  r.packets = packets;
  return r;
}

class HelperSink final : public VideoSink {
 public:
  HelperSink(std::shared_ptr<HelperProcess> process, QString codec)
      : process_(std::move(process)), codec_(std::move(codec)) {}

  QString codec_name() const override { return codec_; }

  void write(const QImage& frame) override {
    const QImage rgb = frame.format() == QImage::Format_RGB888 ? frame : frame.convertToFormat(QImage::Format_RGB888);
    // The pixels go to the socket from the picture itself, rows padded as they lie.
    QByteArray head;
    QDataStream(&head, QIODevice::WriteOnly)
        << quint8(Op::Write) << qint32(rgb.width()) << qint32(rgb.height()) << qint32(rgb.bytesPerLine());
    request(head, write_ms(), reinterpret_cast<const char*>(rgb.constBits()), static_cast<size_t>(rgb.sizeInBytes()));
    ++frames_;
  }

  void release() override {
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint8(Op::Release);
    request(message, scaled_ms(kReleaseMs, frames_));
  }

  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return remux_in(process_.get(), input, output, fps, expected_packets);
  }

  void abort() override { process_->abort(); }
  void hang_up(int grace_ms) override { process_->hang_up(grace_ms); }

 private:
  void request(const QByteArray& message, int timeout_ms, const char* tail = nullptr, size_t tail_size = 0) {
    QByteArray reply;
    QString why;
    const HelperProcess::Call call = process_->call(message, &reply, timeout_ms, tail, tail_size);
    if (call != HelperProcess::Call::ok) throw std::runtime_error(failure_text(call).toStdString());
    if (!answered_yes(reply, &why)) throw std::runtime_error(why.toStdString());
  }

  std::shared_ptr<HelperProcess> process_;
  QString codec_;
  int64_t frames_ = 0;
};

// The writers in helper processes, one for each open video: the program
// itself never loads their libraries. One helper is kept started ahead for
// the next video while it is wanted; a keeper thread watches it, so that one
// that ends, is no longer wanted or waits too long is let go and reaped.
class HelperVideoBackend final : public VideoBackend {
 public:
  ~HelperVideoBackend() override {
    std::unique_lock lock(mutex_);
    closing_ = true;
    if (spare_) {
      spare_->hang_up();
      retired_.push_back(std::move(spare_));
    }
    // Keepers still watching a helper that was taken wake too.
    for (int watch : watches_) ::shutdown(watch, SHUT_RDWR);
    idle_.wait(lock, [this] { return keepers_ == 0; });
  }

  // True when a helper is running or could be started; starts one for the
  // next video when none runs.
  bool ready(QString* error) {
    std::unique_lock lock(mutex_);
    if (!current_.expired() || spare_) return true;
    wanted_ = true;
    if (!starting_) start_keeper_locked();
    idle_.wait(lock, [this] { return !starting_; });
    if (spare_) return true;
    if (error) *error = start_error_.isEmpty() ? kHelperGone : start_error_;
    return false;
  }

  // A helper for the next video, also while another one is being written.
  void preload() {
    std::lock_guard lock(mutex_);
    wanted_ = true;
    if (!spare_ && !starting_) start_keeper_locked();
  }

  void end_spare() {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    if (!spare_) return;  // one still starting is let go by its keeper
    spare_->hang_up();    // wakes its keeper, which lets it go
    retired_.push_back(std::move(spare_));
  }

  std::unique_ptr<VideoSink> open_video(const QString& path, double fps, int width, int height) override {
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint8(Op::Open) << path << fps << qint32(width) << qint32(height);
    // A helper started ahead may have ended while it waited: then a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::shared_ptr<HelperProcess> process = take_fresh();
      if (!process) return nullptr;
      QByteArray reply;
      if (process->call(message, &reply, kOpenMs) != HelperProcess::Call::ok) continue;
      QString codec;
      if (!answered_yes(reply, &codec)) return nullptr;
      std::lock_guard lock(mutex_);
      current_ = process;
      return std::make_unique<HelperSink>(std::move(process), codec);
    }
    return nullptr;
  }

 private:
  void start_keeper_locked() {
    if (closing_) return;
    starting_ = true;
    ++keepers_;
    try {
      start_thread([this] { keep(); });
    } catch (...) {
      // No helper comes: whoever waits for one is told now.
      starting_ = false;
      --keepers_;
      start_error_ = QStringLiteral("Не удалось запустить запись видео");
      idle_.notify_all();
    }
  }

  // The keeper thread: starts a helper and holds it ready while it is
  // wanted, watching its link without holding it.
  void keep() {
    QString why;
    std::shared_ptr<HelperProcess> process = HelperProcess::start(&why);
    std::vector<std::shared_ptr<HelperProcess>> done;
    std::unique_lock lock(mutex_);
    starting_ = false;
    start_error_ = why;
    if (process && wanted_ && !closing_ && !spare_) {
      spare_ = std::move(process);
      const std::weak_ptr<HelperProcess> mine = spare_;
      const int watch = spare_->watch_link();
      if (watch >= 0) watches_.insert(watch);
      idle_.notify_all();
      lock.unlock();
      // Wakes when the helper ends, when its link is hung up (no longer
      // wanted), when it is taken (its first answer) or after a while.
      HelperProcess::wait_for_end(watch, kSpareLifeMs);
      lock.lock();
      watches_.erase(watch);
      if (watch >= 0) ::close(watch);
      if (spare_ && !spare_.owner_before(mine) && !mine.owner_before(spare_)) done.push_back(std::move(spare_));
    }
    done.insert(done.end(), std::make_move_iterator(retired_.begin()), std::make_move_iterator(retired_.end()));
    retired_.clear();
    lock.unlock();
    process.reset();
    done.clear();  // those end and are reaped here
    lock.lock();
    --keepers_;
    idle_.notify_all();
  }

  std::shared_ptr<HelperProcess> take_fresh() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return !starting_; });
      if (spare_) return std::move(spare_);
    }
    return HelperProcess::start(nullptr);
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::shared_ptr<HelperProcess> spare_;  // started ahead, not yet used
  std::vector<std::shared_ptr<HelperProcess>> retired_;  // no longer wanted, for the keeper to end
  std::weak_ptr<HelperProcess> current_;  // the newest one with an open video
  std::set<int> watches_;                 // the links the keepers watch
  bool wanted_ = false;    // a recording is coming
  bool starting_ = false;  // a keeper is starting a helper
  bool closing_ = false;
  int keepers_ = 0;
  QString start_error_;    // why the latest start failed
};

// Rewrites in a helper of its own, started on the first call and again
// after one that failed.
class HelperRemuxer final : public Remuxer {
 public:
  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    RemuxResult r;
    std::shared_ptr<HelperProcess> process;
    {
      std::lock_guard lock(mutex_);
      if (aborted_) {
        r.error = kHelperGone;
        return r;
      }
      if (process_ && !process_->failed()) process = process_;
    }
    if (!process) {
      process = HelperProcess::spawn(&r.error);
      if (!process) return r;
      // The one it replaces is ended outside the lock, so that abort() never
      // waits for it; an abort cuts its grace short.
      std::shared_ptr<HelperProcess> old;
      {
        std::lock_guard lock(mutex_);
        old = std::exchange(process_, process);
        ending_ = old;
        if (aborted_) {
          process->abort();
          if (old) old->abort();
        }
      }
      if (old) old->end();
      {
        std::lock_guard lock(mutex_);
        ending_.reset();
      }
      old.reset();
      if (!process->await_ready(&r.error)) return r;
    }
    return remux_in(process.get(), input, output, fps, expected_packets);
  }

  void abort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (process_) process_->abort();
    if (ending_) ending_->abort();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<HelperProcess> process_;  // guarded by mutex_
  std::shared_ptr<HelperProcess> ending_;   // the one being ended; guarded by mutex_
  bool aborted_ = false;
};

HelperVideoBackend* helper_backend() {
  static const bool present = QFileInfo(helper_path()).isExecutable();
  if (!present) return nullptr;
  static HelperVideoBackend backend;
  return &backend;
}
#endif

// Rewrites in the program itself, where the module is loaded.
class LoadedRemuxer final : public Remuxer {
 public:
  explicit LoadedRemuxer(VideoModule* module) : module_(module) {}
  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return module_->remux_with_rate(input, output, fps, expected_packets);
  }

 private:
  VideoModule* module_;
};

}  // namespace

void WorkStop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (watched_) watched_->abort();
}

bool WorkStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void WorkStop::watch(Remuxer* remuxer) {
  std::lock_guard lock(mutex_);
  watched_ = remuxer;
  if (stopped_ && watched_) watched_->abort();
}

std::unique_ptr<Remuxer> video_remuxer(QString* error) {
#ifndef _WIN32
  if (helper_backend()) {
    if (error) error->clear();
    return std::make_unique<HelperRemuxer>();
  }
#endif
  auto* module = static_cast<VideoModule*>(g_video_module.object(error));
  if (!module) return nullptr;
  return std::make_unique<LoadedRemuxer>(module);
}

void set_helper_timing_for_tests(int write_ms, int grace_ms, int remux_ms) {
#ifndef _WIN32
  g_write_ms.store(write_ms);
  g_grace_ms.store(grace_ms);
  g_remux_ms.store(remux_ms);
#else
  (void)write_ms;
  (void)grace_ms;
  (void)remux_ms;
#endif
}

void set_helper_started_hook_for_tests(std::function<void(int64_t pid)> hook) {
#ifndef _WIN32
  std::lock_guard lock(g_hook_mutex);
  g_started_hook = std::move(hook);
#else
  (void)hook;
#endif
}

void fail_thread_starts_for_tests(int count) {
#ifndef _WIN32
  g_failing_thread_starts.store(count);
#else
  (void)count;
#endif
}

VideoBackend* video_backend(QString* error) {
#ifndef _WIN32
  if (HelperVideoBackend* helper = helper_backend()) {
    if (error) error->clear();
    return helper->ready(error) ? helper : nullptr;
  }
#endif
  return static_cast<VideoModule*>(g_video_module.object(error));
}

void preload_video_backend() {
#ifndef _WIN32
  if (HelperVideoBackend* helper = helper_backend()) {
    helper->preload();
    return;
  }
#endif
  g_video_module.preload();
}

void end_preloaded_video_backend() {
#ifndef _WIN32
  if (HelperVideoBackend* helper = helper_backend()) helper->end_spare();
#endif
}

std::vector<int64_t> video_helper_processes() {
#ifndef _WIN32
  std::lock_guard lock(g_pids_mutex);
  return {g_pids.begin(), g_pids.end()};
#else
  return {};
#endif
}

}  // namespace recording
