#include "app/platform/x11/lock_holders_x11.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace platform::x11 {
namespace {

std::optional<unsigned long> number(const std::string& text, int base) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, base);
  if (*end != '\0') return std::nullopt;
  return n;
}

// Whether every uid of the process (real, effective, saved, file system) is `user`.
bool all_uids_are(const std::string& status_path, uid_t user) {
  std::ifstream status(status_path);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    int count = 0;
    for (unsigned long long u; in >> u; ++count)
      if (u != user) return false;
    return count > 0;
  }
  return false;
}

// Whether the process at `dir` (<root>/<pid>) has the file open through a
// descriptor other than `skip`. Each descriptor is looked at without asking
// a remote file system (a hung server never holds the answer).
bool has_open(const std::string& dir, unsigned long long dev, unsigned long long ino, int skip) {
  const int fds = ::open((dir + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  DIR* list = ::fdopendir(fds);
  if (!list) {
    ::close(fds);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(list)) {
    const auto fd = number(e->d_name, 10);
    if (!fd || static_cast<long>(*fd) == skip) continue;
    struct statx st;
    if (::statx(fds, e->d_name, AT_STATX_DONT_SYNC, STATX_INO, &st) != 0) continue;
    if (makedev(st.stx_dev_major, st.stx_dev_minor) == dev && st.stx_ino == ino) {
      found = true;
      break;
    }
  }
  ::closedir(list);
  return found;
}

// Whether process `pid` is the user's own and has the file open.
bool users_and_has_open(const ProcView& view, long pid, unsigned long long dev, unsigned long long ino) {
  const std::string dir = view.root + "/" + std::to_string(pid);
  return all_uids_are(dir + "/status", view.user) && has_open(dir, dev, ino, pid == view.self ? view.probe : -1);
}

}  // namespace

std::vector<long> flock_takers_in(const std::string& locks, unsigned long long dev, unsigned long long ino) {
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952791 0 EOF"; a waiter's line
  // has "->" after the number and holds nothing.
  std::vector<long> out;
  std::istringstream table(locks);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string word; in >> word;) f.push_back(word);
    if (f.size() < 6 || f[1] != "FLOCK") continue;
    const std::string& where = f[5];
    const size_t a = where.find(':');
    const size_t b = a == std::string::npos ? a : where.find(':', a + 1);
    if (b == std::string::npos) continue;
    const auto maj = number(where.substr(0, a), 16);
    const auto min = number(where.substr(a + 1, b - a - 1), 16);
    const auto node = number(where.substr(b + 1), 10);
    if (!maj || !min || !node) continue;
    if (*maj != major(dev) || *min != minor(dev) || *node != ino) continue;
    const auto pid = number(f[4], 10);
    if (pid && *pid > 0 && std::find(out.begin(), out.end(), static_cast<long>(*pid)) == out.end())
      out.push_back(static_cast<long>(*pid));
  }
  return out;
}

LockHolder lock_holder_in(const ProcView& view, unsigned long long dev, unsigned long long ino) {
  std::ifstream file(view.root + "/locks");
  std::ostringstream text;
  if (file) text << file.rdbuf();
  const std::vector<long> takers = flock_takers_in(text.str(), dev, ino);
  for (const long pid : takers)
    if (users_and_has_open(view, pid, dev, ino)) return LockHolder::user;
  // The taker may have ended, its lock living on in a child that kept the file.
  DIR* all = ::opendir(view.root.c_str());
  if (!all) return LockHolder::unknown;
  bool any = false;
  bool found = false;
  while (const dirent* e = ::readdir(all)) {
    const auto pid = number(e->d_name, 10);
    if (!pid || *pid == 0) continue;
    any = true;
    if (std::find(takers.begin(), takers.end(), static_cast<long>(*pid)) != takers.end()) continue;
    if (users_and_has_open(view, static_cast<long>(*pid), dev, ino)) {
      found = true;
      break;
    }
  }
  ::closedir(all);
  if (found) return LockHolder::user;
  return any ? LockHolder::none : LockHolder::unknown;
}

LockHolder lock_holder(unsigned long long dev, unsigned long long ino, int probe) {
  ProcView view;
  view.self = static_cast<long>(::getpid());
  view.probe = probe;
  view.user = ::geteuid();
  return lock_holder_in(view, dev, ino);
}

}  // namespace platform::x11
