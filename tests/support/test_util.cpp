#include "support/test_util.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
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
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_FSIZE, &lim);
  old_soft_ = lim.rlim_cur;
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
