// The locks beside a working file (its owner's <file>.lock, its writer's
// <file>.writing) and the files the start-up pass reads beside it.
//
// On Linux this unit is the one way the recorder, the video helper and the
// start-up pass take those locks, so they agree by construction. It promises:
// - A lock is an flock on the lock file, held for as long as its WorkingLock
//   lives and let go by the system however its process ends: the lock of an
//   ended process is stale and taken over.
// - Nothing waits: try_lock answers at once, taken or held.
// - The file is opened without following a link and without blocking (a FIFO
//   under its name is never waited on), made with mode 0600, and locked only
//   when it is a regular file (where `shared`, the user's own).
// - Its first line is the holder's pid (for a person who looks; the lock is
//   the flock).
// - Let go, it is removed, and only while it is still the file locked: one
//   put in its place is left.
// Earlier versions took these locks with QLockFile, which flocks its file as
// well, so a live holder of theirs is seen as holding.
// On Windows a lock is a QLockFile.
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

// A lock file held for as long as this lives, stale once its process has ended.
class WorkingLock {
 public:
  enum class Result {
    taken,
    held,     // by a live process
    foreign,  // not a regular file of the user's (see check_file), or it cannot be made
  };
  // `shared`: its folder is one other users may write in (see check_file).
  explicit WorkingLock(QString path, bool shared = true);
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
