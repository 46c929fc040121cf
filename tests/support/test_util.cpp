/*
 * Helpers for files, waiting, resource limits and file locks. wait_until runs Qt's event loop
 * between checks, so work queued in the calling thread can go on meanwhile. FileSizeLimit and
 * OtherUsersHold act for as long as they live: the constructor sets up the limit or the
 * lock-holding process, and the destructor undoes it. Both reach past this process, one into the
 * video helpers and the other into a forked child under another user id.
 */
#include "support/test_util.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace testutil {

QString layout_name() { return qEnvironmentVariable("TAVOL_TEST_LAYOUT"); }

QByteArray read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!pred()) {
    // One last check, since the condition may have come true after the loop tested it.
    if (deadline.hasExpired()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace testutil

#include <sys/resource.h>

#include <csignal>

#include "app/core/recording/video_backend.h"

namespace testutil {

FileSizeLimit::FileSizeLimit(long long bytes) {
  // The default action of SIGXFSZ would end the process; with it ignored, the write fails with
  // EFBIG instead.
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  old_soft_ = lim.rlim_cur;
  // Only the soft limit changes. The hard limit stays, so the destructor may raise the soft one
  // again without privileges.
  lim.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &lim);
  // Helpers started later inherit the limit; those running get it now.
  for (int64_t pid : recording::video_helper_processes()) prlimit(static_cast<pid_t>(pid), RLIMIT_FSIZE, &lim, nullptr);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = static_cast<rlim_t>(old_soft_);
  setrlimit(RLIMIT_FSIZE, &lim);
  for (int64_t pid : recording::video_helper_processes()) prlimit(static_cast<pid_t>(pid), RLIMIT_FSIZE, &lim, nullptr);
  std::signal(SIGXFSZ, old_handler_);
}

QString told_moved_to(const std::string& told, const QString& path) {
  // Dots and other special characters in the path must match literally.
  const QString escaped = QRegularExpression::escape(path);
  const QRegularExpression line(
      QStringLiteral("^Tavol_m: %1 .*moved (?:with all it holds )?to (%1\\.set-aside-\\S*)").arg(escaped),
      QRegularExpression::MultilineOption);
  return line.match(QString::fromStdString(told)).captured(1);
}

unsigned mode_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string test_name_of(const char* words) {
  std::string out;
  bool gap = false;
  for (const char* c = words; *c; ++c) {
    const bool word = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!word) {
      // A gap counts only once something has been written, and its '_' waits for the next word
      // character, so neither end gets one: " a link, (new)" gives "a_link_new".
      gap = !out.empty();
      continue;
    }
    if (gap) out += '_';
    gap = false;
    out += *c;
  }
  return out;
}

}  // namespace testutil

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace testutil {

OtherUsersHold::OtherUsersHold(const QStringList& paths, bool through_child) {
  std::vector<QByteArray> names;
  for (const QString& p : paths) names.push_back(QFile::encodeName(p));
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  struct Report {
    pid_t holder;
    int held;
  };
  taker_ = ::fork();
  if (taker_ == 0) {
    Report r{0, 0};
    // The group must change first, because after setuid the process no longer has the right to do
    // it. If either call fails, no path is tried and held stays 0.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      for (const QByteArray& n : names) {
        const int fd = ::open(n.constData(), O_RDONLY | O_NOFOLLOW);
        r.held += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      }
    }
    // The child keeps the descriptors, and with them the locks.
    if (through_child && ::fork() != 0) ::_exit(0);
    r.holder = ::getpid();
    (void)!::write(ready[1], &r, sizeof(r));
    for (;;) ::pause();
  }
  ::close(ready[1]);
  Report r{};
  // Waits until the holder has tried all the paths, so the locks are in place when the constructor
  // returns.
  if (taker_ > 0 && ::read(ready[0], &r, sizeof(r)) == sizeof(r)) {
    holder_ = r.holder;
    held_ = r.held;
  }
  ::close(ready[0]);
  if (taker_ > 0 && through_child) {
    ::waitpid(taker_, nullptr, 0);  // the taker has ended
    taker_ = -1;
  } else {
    holder_ = taker_;
  }
}

OtherUsersHold::~OtherUsersHold() {
  if (holder_ > 0) ::kill(holder_, SIGKILL);
  // Only a direct child can be reaped here; with through_child the taker was reaped in the
  // constructor and taker_ is -1.
  if (taker_ > 0) ::waitpid(taker_, nullptr, 0);
}

}  // namespace testutil
