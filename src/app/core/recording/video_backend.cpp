#include "app/core/recording/video_backend.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/core/loadable_module.h"
#include "app/core/recording/video_helper_link.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::mutex g_pids_mutex;
std::set<int64_t> g_pids;  // helpers not yet reaped

QString helper_path() { return QDir(LoadableModule::directory()).filePath(QString::fromLatin1(helper::kHelperName)); }

// One helper process and the program's end of its link.
class HelperProcess {
 public:
  // Starts the helper and waits until its module has loaded; null with the
  // reason when it cannot start or its module does not load.
  static std::shared_ptr<HelperProcess> start(QString* error) {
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
    auto process = std::shared_ptr<HelperProcess>(new HelperProcess(fds[0], pid));
    QByteArray ready;
    if (!helper::receive_message(fds[0], &ready, 60000)) return fail(kHelperGone);
    QDataStream in(ready);
    quint8 op = 0;
    bool ok = false;
    QString why;
    in >> op >> ok >> why;
    if (Op(op) != Op::Ready || !ok) return fail(why.isEmpty() ? kHelperGone : why);
    return process;
  }

  ~HelperProcess() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // It ends at the end of its link; one that does not is killed.
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    std::lock_guard lock(g_pids_mutex);
    g_pids.erase(pid_);
  }

  // One request (`request` followed by `tail_size` bytes at `tail`) and its
  // answer; false when the helper has gone.
  bool call(const QByteArray& request, QByteArray* reply, const char* tail = nullptr, size_t tail_size = 0) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    broken_ = !helper::send_message(fd_, request, tail, tail_size) || !helper::receive_message(fd_, reply);
    return !broken_;
  }

 private:
  HelperProcess(int fd, pid_t pid) : fd_(fd), pid_(pid) {
    std::lock_guard lock(g_pids_mutex);
    g_pids.insert(pid);
  }
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  int fd_;
  pid_t pid_;
};

// Whether the answer says yes; `why` gets its text.
bool answered_yes(const QByteArray& reply, QString* text) {
  QDataStream in(reply);
  bool ok = false;
  in >> ok >> *text;
  return ok;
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
    request(head, reinterpret_cast<const char*>(rgb.constBits()), static_cast<size_t>(rgb.sizeInBytes()));
  }

  void release() override {
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint8(Op::Release);
    request(message);
  }

 private:
  void request(const QByteArray& message, const char* tail = nullptr, size_t tail_size = 0) {
    QByteArray reply;
    QString why;
    if (!process_->call(message, &reply, tail, tail_size)) throw std::runtime_error(kHelperGone.toStdString());
    if (!answered_yes(reply, &why)) throw std::runtime_error(why.toStdString());
  }

  std::shared_ptr<HelperProcess> process_;
  QString codec_;
};

// The writers in helper processes, one for each open video: the program
// itself never loads their libraries.
class HelperVideoBackend final : public VideoBackend {
 public:
  ~HelperVideoBackend() override {
    if (preload_.valid()) preload_.wait();
  }

  // True when a helper is running or could be started.
  bool ready(QString* error) {
    std::lock_guard lock(mutex_);
    if (!current_.expired() || spare_) return true;
    spare_ = HelperProcess::start(error);
    return spare_ != nullptr;
  }

  // A helper for the next video, also while another one is being written.
  void preload() {
    std::lock_guard lock(mutex_);
    if (preload_.valid() && preload_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    if (spare_) return;
    preload_ = std::async(std::launch::async, [this] {
      std::lock_guard lock(mutex_);
      if (!spare_) spare_ = HelperProcess::start(nullptr);
    });
  }

  std::unique_ptr<VideoSink> open_video(const QString& path, double fps, int width, int height) override {
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << quint8(Op::Open) << path << fps << qint32(width) << qint32(height);
    // A helper started ahead may have ended while it waited: then a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::shared_ptr<HelperProcess> process = take_fresh();
      if (!process) return nullptr;
      QByteArray reply;
      if (!process->call(message, &reply)) continue;
      QString codec;
      if (!answered_yes(reply, &codec)) return nullptr;
      std::lock_guard lock(mutex_);
      current_ = process;
      return std::make_unique<HelperSink>(std::move(process), codec);
    }
    return nullptr;
  }

  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    std::shared_ptr<HelperProcess> process;
    {
      std::lock_guard lock(mutex_);
      process = current_.lock();
    }
    if (!process) process = take_fresh();
    RemuxResult r;
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly)
        << quint8(Op::Remux) << input << output << fps << qint64(expected_packets);
    QByteArray reply;
    if (!process || !process->call(message, &reply)) {
      r.error = kHelperGone;
      return r;
    }
    QDataStream in(reply);
    qint64 packets = 0;
    in >> r.ok >> packets >> r.error;
    r.packets = packets;
    return r;
  }

 private:
  std::shared_ptr<HelperProcess> take_fresh() {
    {
      std::lock_guard lock(mutex_);
      if (spare_) return std::move(spare_);
    }
    return HelperProcess::start(nullptr);
  }

  std::mutex mutex_;
  std::shared_ptr<HelperProcess> spare_;  // started ahead, not yet used
  std::weak_ptr<HelperProcess> current_;  // the newest one with an open video
  std::future<void> preload_;
};

HelperVideoBackend* helper_backend() {
  static const bool present = QFileInfo(helper_path()).isExecutable();
  if (!present) return nullptr;
  static HelperVideoBackend backend;
  return &backend;
}
#endif

}  // namespace

VideoBackend* video_backend(QString* error) {
#ifndef _WIN32
  if (HelperVideoBackend* helper = helper_backend()) {
    if (error) error->clear();
    return helper->ready(error) ? helper : nullptr;
  }
#endif
  return static_cast<VideoBackend*>(g_video_module.object(error));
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

std::vector<int64_t> video_helper_processes() {
#ifndef _WIN32
  std::lock_guard lock(g_pids_mutex);
  return {g_pids.begin(), g_pids.end()};
#else
  return {};
#endif
}

}  // namespace recording
