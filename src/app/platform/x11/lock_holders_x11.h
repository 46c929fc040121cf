// Who holds a lock on a file of the user's: a live process of the user's own
// with an open file on it that carries the flock. The system shows the locks
// each open file holds (/proc/<pid>/fdinfo/<fd>, "lock:" lines), in a child
// that inherited the descriptor as well. Only the user's own processes are
// looked into: another user's process is passed over on the owner of its
// folder in /proc, so what other users hold, run or open costs nothing here.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::x11 {

// Whether the text of an open file's fdinfo shows an flock that it holds
// (other kinds of lock hold nothing here). Its lines name only that file, by
// the device of its file system, which may not be the one stat tells.
bool holds_flock_in(const std::string& fdinfo);

enum class LockHolder {
  user,     // a live process of the user's own holds the lock
  none,     // none does: whoever holds it is no holder of the user's
  unknown,  // the system shows no processes at all: the lock is respected
};

// What the processes folder shows, and who asks.
struct ProcView {
  std::string root = "/proc";  // <root>/<pid>/status, <root>/<pid>/fd/, <root>/<pid>/fdinfo/
  long self = -1;              // this process
  int probe = -1;              // its descriptor that only asks (does not count)
  uid_t user = 0;              // a process is the user's when every uid of its is this
  // This program's file: the user's processes that run it are looked into
  // first (0: none are).
  unsigned long long exe_dev = 0, exe_ino = 0;
};

// Whether a process of `view.user`, other than through `view.probe`, holds
// an flock on the file `dev`/`ino`. A process is the user's when its folder
// under the root is the user's and every uid in its status is the user's; a
// file that is only open there holds nothing. The user's processes that run
// this program are looked into first, where the holder mostly is.
LockHolder lock_holder_in(const ProcView& view, unsigned long long dev, unsigned long long ino);

// The same on this machine, for this process and its user; `probe` is the
// descriptor through which the lock was just refused.
LockHolder lock_holder(unsigned long long dev, unsigned long long ino, int probe);

}  // namespace platform::x11
