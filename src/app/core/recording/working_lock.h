// The locks beside a working file (its owner's <file>.lock, its writer's
// <file>.writing) and the files the start-up pass reads beside it.
//
// On Linux this unit is the one way the recorder, the video helper and the
// start-up pass take those locks and open those files, so they agree by
// construction. It opens each through the folder's own unit (see
// open_own_file and take_own_lock) and promises:
// - A lock is an flock on the lock file, held for as long as its WorkingLock
//   lives and let go by the system however its process ends: the lock of an
//   ended process is stale and taken over.
// - Nothing waits: try_lock answers at once, taken or held.
// - The file is opened without following a link and without blocking (a FIFO
//   under its name is never waited on), made with mode 0600, and locked only
//   when it is a regular file of the user's own with no other name. Anything
//   else under its name (a link, a pipe, another user's file or folder, a
//   second name of a file elsewhere, put there while the folder was open to
//   others, or a folder of the user's own) is set aside: the entry is
//   removed, or a folder moved aside under a name nobody can foresee, never
//   what it names; each is told on stderr.
// - A lock counts as held only while a live process of the user's own holds
//   it (itself or through a child that kept it); one that only another
//   user's process or a process out of sight holds is set aside and a new
//   one taken (they opened it while the folder was open; they can open
//   nothing in it now). A file that is only open holds nothing.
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
  own,      // a regular file of the user's own
  foreign,  // anything else, or it cannot be opened
};

// What `path` is, opened without following a link and without blocking.
FileCheck check_file(const QString& path);

// The first `max_size` + 1 bytes of `path` when it is a file of the user's
// own with that one name; none otherwise, and on Linux what lies there is
// set aside as set_aside does.
std::optional<QByteArray> read_own_file(const QString& path, qint64 max_size);

// Sets aside the entry at `path` when it is not a regular file of the user's
// own with that one name (a link, a pipe, another user's file or folder, a
// second name), never what it names, and tells so on stderr, `then` after
// "it is removed". A folder of the user's own stays (told once), and so does
// another user's entry in a folder every user writes in (the temporary
// folder): it is theirs, and `theirs` (may be null) then says whose it is.
// Whether nothing but a file of the user's own is left under the name. (On
// Windows nothing is set aside.)
bool set_aside(const QString& path, const char* then = "", QString* theirs = nullptr);

// Writes `bytes` as `path`, mode 0600, through a new file renamed over it: a
// link under the name is replaced, never written through, and the file is
// never half written. Whether it was written.
bool write_file_replacing(const QString& path, const QByteArray& bytes);

// A lock file held for as long as this lives, stale once its process has ended.
class WorkingLock {
 public:
  enum class Result {
    taken,
    held,     // by a live process
    foreign,  // not a regular file of the user's that could be set aside, or it cannot be made
  };
  explicit WorkingLock(QString path);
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
  int fd_ = -1;
  unsigned long long dev_ = 0;
  unsigned long long ino_ = 0;
#endif
};

}  // namespace recording
