// Who holds a lock on a file of the user's: a live process of the user's own
// that has the very file open. The kernel's table of locks names whoever took
// a lock, which may have ended (the lock lives on in a child), sit in another
// pid namespace or be another user's: it only tells where to look first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::x11 {

// The pids that the table (the text of /proc/locks) names as holders of an
// flock on the file `dev`/`ino`: waiters and other kinds of lock hold nothing,
// and a pid of 0 (out of sight) is left out.
std::vector<long> flock_takers_in(const std::string& locks, unsigned long long dev, unsigned long long ino);

enum class LockHolder {
  user,     // a live process of the user's own has the file open
  none,     // none has: whoever holds the lock is no holder of the user's
  unknown,  // the system shows no processes at all: the lock is respected
};

// What the processes folder shows, and who asks.
struct ProcView {
  std::string root = "/proc";  // <root>/locks, <root>/<pid>/status, <root>/<pid>/fd/
  long self = -1;              // this process
  int probe = -1;              // its descriptor that only asks (does not count)
  uid_t user = 0;              // a process is the user's when every uid of its is this
};

// Whether a process of `view.user`, other than through `view.probe`, has the
// file `dev`/`ino` open: the takers the table names are looked at first, then
// every process shown.
LockHolder lock_holder_in(const ProcView& view, unsigned long long dev, unsigned long long ino);

// The same on this machine, for this process and its user; `probe` is the
// descriptor through which the lock was just refused.
LockHolder lock_holder(unsigned long long dev, unsigned long long ino, int probe);

}  // namespace platform::x11
