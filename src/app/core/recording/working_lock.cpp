#include "app/core/recording/working_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>
#include <utility>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/x11/lock_holders_x11.h"
#endif

namespace recording {

bool write_file_replacing(const QString& path, const QByteArray& bytes) {
  const QString fresh = path + QStringLiteral(".new");
  // Made anew, the user's alone, never through what lies under its name.
  QFile::remove(fresh);
  QFile f(fresh);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  const bool written = f.write(bytes) == bytes.size() && f.flush();
  f.close();
  std::error_code ec;
  if (written) std::filesystem::rename(fresh.toStdU16String(), path.toStdU16String(), ec);
  if (!written || ec) {
    QFile::remove(fresh);
    return false;
  }
  return true;
}

#ifdef _WIN32

// The temporary folder is the user's own there, and holds no pipes.
FileCheck check_file(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return FileCheck::absent;
  return info.isFile() && !info.isSymLink() ? FileCheck::own : FileCheck::foreign;
}

std::optional<QByteArray> read_own_file(const QString& path, qint64 max_size) {
  if (check_file(path) != FileCheck::own) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.read(max_size + 1);
}

bool set_aside(const QString& path) { return check_file(path) != FileCheck::foreign; }

WorkingLock::WorkingLock(QString path) : path_(std::move(path)) {}

WorkingLock::~WorkingLock() { unlock(); }

WorkingLock::Result WorkingLock::try_lock() {
  if (lock_) return Result::taken;
  auto lock = std::make_unique<QLockFile>(path_);
  lock->setStaleLockTime(0);  // stale only when its process has ended
  if (!lock->tryLock(0)) return lock->error() == QLockFile::LockFailedError ? Result::held : Result::foreign;
  lock_ = std::move(lock);
  return Result::taken;
}

void WorkingLock::unlock() { lock_.reset(); }

#else

namespace {

// Never through a link, never waiting for a pipe's other end.
int open_here(const QByteArray& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool own_regular(int fd, struct stat* st) {
  return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == ::geteuid();
}

// Whether the folder holding `name` is the user's own and not one every user
// writes in (sticky, as the temporary folder): there another user's entry is
// theirs, and stays.
bool own_folder_of(const QByteArray& name) {
  const int slash = name.lastIndexOf('/');
  const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
  struct stat st;
  return ::stat(dir.constData(), &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_ISVTX);
}

// Removes the entry `name` when it is a link, a pipe or another user's file
// (not in a folder every user writes in); never a folder or a regular file of
// the user's.
bool set_aside_entry(const QByteArray& name) {
  struct stat st;
  if (::lstat(name.constData(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())) return false;
  if (st.st_uid != ::geteuid() && !own_folder_of(name)) return false;
  return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

// Removes `name` while it is still the file `held` (one others hold the lock on).
bool set_aside_held(const QByteArray& name, const struct stat& held) {
  struct stat now;
  if (::lstat(name.constData(), &now) != 0) return errno == ENOENT;
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return true;  // already another
  return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

}  // namespace

bool set_aside(const QString& path) {
  return check_file(path) != FileCheck::foreign || set_aside_entry(QFile::encodeName(path));
}

FileCheck check_file(const QString& path) {
  const int fd = open_here(QFile::encodeName(path), O_RDONLY);
  if (fd < 0) return errno == ENOENT ? FileCheck::absent : FileCheck::foreign;
  struct stat st;
  const bool own = own_regular(fd, &st);
  ::close(fd);
  return own ? FileCheck::own : FileCheck::foreign;
}

std::optional<QByteArray> read_own_file(const QString& path, qint64 max_size) {
  const int fd = open_here(QFile::encodeName(path), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<QByteArray> out;
  if (own_regular(fd, &st)) {
    QByteArray text(max_size + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(text.size() - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    text.truncate(got);
    out = std::move(text);
  }
  ::close(fd);
  return out;
}

WorkingLock::WorkingLock(QString path) : path_(std::move(path)) {}

WorkingLock::~WorkingLock() { unlock(); }

WorkingLock::Result WorkingLock::try_lock() {
  if (fd_ >= 0) return Result::taken;
  const QByteArray name = QFile::encodeName(path_);
  // A holder that lets go removes its file, and what is set aside leaves
  // the name free: the name is tried again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open_here(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = open_here(name, O_RDWR);
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) {
      if (set_aside_entry(name)) continue;  // a link
      return Result::foreign;
    }
    struct stat st;
    if (!own_regular(fd, &st)) {
      ::close(fd);
      if (set_aside_entry(name)) continue;  // a pipe, another user's file
      return Result::foreign;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) return Result::foreign;
      if (!platform::x11::flock_held_only_by_others(st.st_dev, st.st_ino)) return Result::held;
      if (set_aside_held(name, st)) continue;
      return Result::foreign;  // nothing waits on another user's lock
    }
    // Locked, but maybe a file its holder has just removed.
    struct stat now;
    if (::lstat(name.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    // QLockFile's first line; the lock itself is the flock.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return Result::taken;
  }
  return Result::held;
}

void WorkingLock::unlock() {
  if (fd_ < 0) return;
  // Only the file locked goes, not one put in its place.
  const QByteArray name = QFile::encodeName(path_);
  struct stat now;
  if (::lstat(name.constData(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_) ::unlink(name.constData());
  ::close(fd_);
  fd_ = -1;
}

#endif

}  // namespace recording
