/*
 * Holds a lock file under a given path, and checks, reads and replaces small files. The code
 * exists twice: Windows leans on Qt and std::filesystem, POSIX on descriptors and the platform's
 * folder helpers. On POSIX, reading, replacing, setting aside and locking start with place_of,
 * which opens the folder, and then reach the entry by name from that descriptor; check_file opens
 * the full path itself. try_lock keeps the descriptor with the file's device and inode, and unlock
 * compares these before it removes anything.
 */
#include "app/core/recording/working_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <utility>
#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/platform/x11/own_folder_x11.h"
#endif

namespace recording {

#ifdef _WIN32

// The temporary folder is the user's own there, and holds no pipes.
FileCheck check_file(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link, so a link to nothing reads as missing; isSymLink() catches it and it
  // ends up foreign.
  if (!info.exists() && !info.isSymLink()) return FileCheck::absent;
  return info.isFile() && !info.isSymLink() ? FileCheck::own : FileCheck::foreign;
}

std::optional<QByteArray> read_own_file(const QString& path, qint64 max_size) {
  if (check_file(path) != FileCheck::own) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // One byte more than the limit is asked for, so that a caller can tell a file that is too long:
  // with a limit of 100, 101 bytes come back.
  return f.read(max_size + 1);
}

bool write_file_replacing(const QString& path, const QByteArray& bytes) {
  const QString fresh = path + QStringLiteral(".new");
  // Made anew, the user's alone, never through what lies under its name.
  QFile::remove(fresh);
  QFile f(fresh);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  // QFile buffers, so a full disk may show only at the flush.
  const bool written = f.write(bytes) == bytes.size() && f.flush();
  f.close();
  std::error_code ec;
  // Replaces a file already at `path`, which QFile::rename would refuse to do.
  if (written) std::filesystem::rename(fresh.toStdU16String(), path.toStdU16String(), ec);
  if (!written || ec) {
    QFile::remove(fresh);
    return false;
  }
  return true;
}

bool set_aside(const QString& path, const char*, QString*) { return check_file(path) != FileCheck::foreign; }

WorkingLock::WorkingLock(QString path) : path_(std::move(path)) {}

WorkingLock::~WorkingLock() { unlock(); }

WorkingLock::Result WorkingLock::try_lock() {
  if (lock_) return Result::taken;
  auto lock = std::make_unique<QLockFile>(path_);
  lock->setStaleLockTime(0);  // stale only when its process has ended
  // Does not wait. LockFailedError means that another holder has it; other errors, such as a
  // folder without write access, count as foreign.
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
  // Asks about the open descriptor, so the answer holds for this file even if its name is given to
  // another one meanwhile.
  return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == ::geteuid();
}

// The folder that holds `path`, opened as it is (it was judged before), and
// the entry's name in it.
struct Place {
  platform::x11::OwnFolder folder;
  std::string name;
};

Place place_of(const QString& path) {
  const QFileInfo info(path);
  return {platform::x11::open_folder_as_it_is(QFile::encodeName(info.path()).toStdString()),
          QFile::encodeName(info.fileName()).toStdString()};
}

// The name is empty when the path ends in a slash.
bool usable(const Place& place) { return place.folder.fd >= 0 && !place.name.empty(); }

}  // namespace

bool set_aside(const QString& path, const char* then, QString* theirs) {
  const Place place = place_of(path);
  if (!usable(place)) return false;
  const platform::x11::OwnFile file =
      platform::x11::open_own_file(place.folder.fd, place.folder.path, place.name, O_RDONLY, {.then = then});
  if (file.theirs && theirs) *theirs = QString::fromStdString(file.problem);
  return file.state != platform::x11::OwnFile::State::failed;
}

bool write_file_replacing(const QString& path, const QByteArray& bytes) {
  const Place place = place_of(path);
  // A note is rewritten twice a second while a recording runs: it is not waited onto the disk.
  return usable(place) && platform::x11::replace_own_file(place.folder.fd, place.folder.path, place.name,
                                                          bytes.toStdString(), nullptr, false);
}

FileCheck check_file(const QString& path) {
  const int fd = open_here(QFile::encodeName(path), O_RDONLY);
  // Only a missing entry is absent. A link fails to open with ELOOP and is foreign, while a pipe
  // opens without waiting and is then turned down by own_regular.
  if (fd < 0) return errno == ENOENT ? FileCheck::absent : FileCheck::foreign;
  struct stat st;
  const bool own = own_regular(fd, &st);
  ::close(fd);
  return own ? FileCheck::own : FileCheck::foreign;
}

std::optional<QByteArray> read_own_file(const QString& path, qint64 max_size) {
  const Place place = place_of(path);
  if (!usable(place)) return std::nullopt;
  const platform::x11::OwnFile file =
      platform::x11::open_own_file(place.folder.fd, place.folder.path, place.name, O_RDONLY);
  if (file.state != platform::x11::OwnFile::State::opened) return std::nullopt;
  QByteArray text(max_size + 1, Qt::Uninitialized);
  qint64 got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, static_cast<size_t>(text.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // Cuts off the part of the buffer that was never filled.
  text.truncate(got);
  return text;
}

WorkingLock::WorkingLock(QString path) : path_(std::move(path)) {}

WorkingLock::~WorkingLock() { unlock(); }

WorkingLock::Result WorkingLock::try_lock() {
  // A second call while the lock is held changes nothing.
  if (fd_ >= 0) return Result::taken;
  const Place place = place_of(path_);
  if (!usable(place)) return Result::foreign;
  platform::x11::OwnLock lock = platform::x11::take_own_lock(place.folder.fd, place.folder.path, place.name);
  if (lock.state == platform::x11::OwnLock::State::held) return Result::held;
  if (lock.state != platform::x11::OwnLock::State::taken) return Result::foreign;
  // QLockFile's first line; the lock itself is the flock. The file has this one name.
  const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
  // Emptied first, since a shorter number would leave old digits behind: 678 written over 12345
  // would keep a line with 5. A failure here is ignored, as the flock alone decides who holds the
  // lock.
  if (::ftruncate(lock.fd, 0) == 0) (void)!::pwrite(lock.fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
  dev_ = lock.dev;
  ino_ = lock.ino;
  // From here on fd_ marks the lock as held, and unlock closes it.
  fd_ = lock.release();
  return Result::taken;
}

void WorkingLock::unlock() {
  if (fd_ < 0) return;
  // Only the file locked goes, not one put in its place.
  const QByteArray name = QFile::encodeName(path_);
  struct stat now;
  // Removed while the flock is still held: after the close another process could lock this same
  // file and then lose its name. lstat looks at a link itself, so one put in this place does not
  // match.
  if (::lstat(name.constData(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_) ::unlink(name.constData());
  ::close(fd_);
  fd_ = -1;
}

#endif

}  // namespace recording
