#include "app/platform/x11/lock_holders_x11.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "app/platform/x11/own_folder_x11.h"

namespace platform::x11 {
namespace {

std::optional<unsigned long> number(const char* text) {
  if (*text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return n;
}

// The text of the small file `name` below `dir`; false when it cannot be
// read whole. Never waits on what lies there.
bool read_small(int dir, const char* name, std::string& out) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_whole(fd, out, 1u << 20);
  ::close(fd);
  return ok;
}

// Whether every uid of the process (real, effective, saved, file system) is `user`.
bool all_uids_are(int process, uid_t user) {
  std::string status;
  if (!read_small(process, "status", status)) return false;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    int count = 0;
    for (unsigned long long u; in >> u; ++count)
      if (u != user) return false;
    return count > 0;
  }
  return false;
}

// Whether the process (its folder `process`) holds an flock on the file
// through a descriptor other than `skip`. Each descriptor is matched without
// asking a remote file system (a hung server never holds the answer); only
// those on the file have their locks read.
bool holds_lock(int process, unsigned long long dev, unsigned long long ino, long skip) {
  const int fds = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fds < 0) return false;
  DIR* list = ::fdopendir(fds);
  if (!list) {
    ::close(fds);
    return false;
  }
  bool found = false;
  std::string info;
  while (const dirent* e = ::readdir(list)) {
    const auto fd = number(e->d_name);
    if (!fd || static_cast<long>(*fd) == skip) continue;
    struct statx st;
    if (::statx(fds, e->d_name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0) continue;
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != dev || st.stx_ino != ino) continue;
    if (read_small(process, ("fdinfo/" + std::string(e->d_name)).c_str(), info) && holds_flock_in(info)) {
      found = true;
      break;
    }
  }
  ::closedir(list);
  return found;
}

}  // namespace

bool holds_flock_in(const std::string& fdinfo) {
  // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952791 0 EOF": the locks
  // this open file holds, on the file it is (no other file is shown there).
  std::istringstream lines(fdinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("lock:", 0) != 0) continue;
    std::istringstream in(line.substr(5));
    std::string id, kind;
    if (in >> id >> kind && kind == "FLOCK") return true;
  }
  return false;
}

LockHolder lock_holder_in(const ProcView& view, unsigned long long dev, unsigned long long ino) {
  const int root = ::open(view.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return LockHolder::unknown;
  DIR* all = ::fdopendir(root);
  if (!all) {
    ::close(root);
    return LockHolder::unknown;
  }
  const auto holds = [&](const char* name, long pid) {
    const int process = ::openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (process < 0) return false;
    const bool yes = all_uids_are(process, view.user) &&
                     holds_lock(process, dev, ino, pid == view.self ? view.probe : -1);
    ::close(process);
    return yes;
  };
  // Processes running this program (another start, a recording of its own)
  // are looked into first; the rest of the user's after them.
  std::vector<std::pair<std::string, long>> rest;
  bool any = false;
  bool found = false;
  while (const dirent* e = ::readdir(all)) {
    const auto pid = number(e->d_name);
    if (!pid || *pid == 0) continue;
    any = true;
    // The one look at another user's process: whose its folder is (the
    // system gives it the process's effective user).
    struct stat st;
    if (::fstatat(root, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != view.user) continue;
    struct statx exe;
    const bool this_program = view.exe_ino != 0 &&
                              ::statx(root, (std::string(e->d_name) + "/exe").c_str(), AT_STATX_DONT_SYNC,
                                      STATX_INO, &exe) == 0 &&
                              makedev(exe.stx_dev_major, exe.stx_dev_minor) == view.exe_dev &&
                              exe.stx_ino == view.exe_ino;
    if (!this_program) {
      rest.emplace_back(e->d_name, static_cast<long>(*pid));
    } else if (holds(e->d_name, static_cast<long>(*pid))) {
      found = true;
      break;
    }
  }
  for (size_t i = 0; !found && i < rest.size(); ++i) found = holds(rest[i].first.c_str(), rest[i].second);
  ::closedir(all);
  if (found) return LockHolder::user;
  return any ? LockHolder::none : LockHolder::unknown;
}

LockHolder lock_holder(unsigned long long dev, unsigned long long ino, int probe) {
  ProcView view;
  view.self = static_cast<long>(::getpid());
  view.probe = probe;
  view.user = ::geteuid();
  struct stat exe;
  if (::stat("/proc/self/exe", &exe) == 0) {
    view.exe_dev = exe.st_dev;
    view.exe_ino = exe.st_ino;
  }
  return lock_holder_in(view, dev, ino);
}

}  // namespace platform::x11
