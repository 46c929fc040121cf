// The files beside a working file as the start-up pass opens them: never
// through a link and never waiting, since a folder other users write in (the
// temporary folder) may hold their files, links and pipes under those names.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#ifdef _WIN32
#include <QLockFile>
#include <memory>
#endif

namespace recording {

enum class FileCheck {
  absent,
  own,      // a regular file; where `shared`, the user's own
  foreign,  // anything else, or it cannot be opened
};

// What `path` is, opened without following a link and without blocking.
// `shared`: a folder other users may write in, where only the user's own
// files count.
FileCheck check_file(const QString& path, bool shared);

// The first `max_size` + 1 bytes of `path` when it checks own; none otherwise.
std::optional<QByteArray> read_own_file(const QString& path, bool shared, qint64 max_size);

// A lock file held for as long as this lives, stale once its process has
// ended. On Unix it is held with flock, as QLockFile holds its own, so each
// sees the other's live holder.
class WorkingLock {
 public:
  enum class Result {
    taken,
    held,     // by a live process
    foreign,  // not a regular file of the user's (see check_file), or it cannot be made
  };
  WorkingLock(QString path, bool shared);
  // Removes the lock file when it is held.
  ~WorkingLock();
  WorkingLock(const WorkingLock&) = delete;
  WorkingLock& operator=(const WorkingLock&) = delete;

  // Takes the lock, a stale one too, without waiting; our pid is its first line.
  Result try_lock();
  // Removes the lock file, when it is still the one taken, and lets it go.
  void unlock();

 private:
  QString path_;
#ifdef _WIN32
  std::unique_ptr<QLockFile> lock_;
#else
  bool shared_;
  int fd_ = -1;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
#endif
};

}  // namespace recording
