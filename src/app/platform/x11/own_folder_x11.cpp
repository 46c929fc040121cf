#include "app/platform/x11/own_folder_x11.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "app/platform/x11/lock_holders_x11.h"

namespace platform::x11 {
namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

int open_folder_at(int dir, const char* name, int extra) {
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | extra);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes every missing folder of `path`, each of mode 0700; the ones there stay as they are.
bool make_with_parents(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string prefix = path.substr(0, at);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

std::string errno_text(int err = errno) { return std::strerror(err); }

std::string uid_text(uid_t uid) { return " (uid " + std::to_string(uid) + ")"; }

std::string joined(const std::string& where, const std::string& name) {
  if (where.empty()) return name;
  return where + (where.back() == '/' ? "" : "/") + name;
}

bool owned_by_user(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

// What may lie on the way of a link of the user's: the user's or root's.
bool trusted_owner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

void tell(const std::string& line) {
  std::fprintf(stderr, "Tavol_m: %s\n", line.c_str());
  std::fflush(stderr);
}

// Tells `line` the first time `key` comes in this process.
void tell_once(const std::string& key, const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> told;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(key).second) return;
  }
  tell(line);
}

// Whether the entry `name` of `dir` is a link: `st` then says whose, and
// `target` where it leads (empty when that cannot be read, errno telling
// why). errno is kept when it is no link.
bool link_at(int dir, const char* name, struct stat& st, std::string& target) {
  const int err = errno;
  const int node = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const bool link = node >= 0 && ::fstat(node, &st) == 0 && S_ISLNK(st.st_mode);
  target.clear();
  if (link) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(node, "", buf, sizeof(buf));
    if (n > 0 && static_cast<size_t>(n) < sizeof(buf))
      target.assign(buf, static_cast<size_t>(n));
    else if (n > 0)
      errno = ENAMETOOLONG;
  }
  const int now = link ? errno : err;
  if (node >= 0) ::close(node);
  errno = now;
  return link;
}

// Opens the folder that a link of the user's leads to, reading `target`
// one name at a time from `parent` (where the link lies, told as `at`):
// -1 with `out` telling why otherwise. `step` is the link on the program's
// way that led here, for messages.
int follow_own_link(int parent, const std::string& step, std::string at, const std::string& target,
                    int& links_left, OwnFolder& out) {
  const bool absolute = target.front() == '/';
  int cur = absolute ? open_folder_at(AT_FDCWD, "/", 0) : ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
  if (absolute) at.clear();
  if (cur < 0) {
    out.problem = "cannot open where the link " + step + " leads: " + errno_text();
    return -1;
  }
  const auto foreign = [&](const std::string& what, uid_t uid) {
    ::close(cur);
    out.state = OwnFolder::State::foreign;
    out.problem = step + " is a link that leads through " + what + uid_text(uid);
    return -1;
  };
  struct stat st;
  if (absolute && (::fstat(cur, &st) != 0 || !trusted_owner(st.st_uid)))
    return foreign("/, which belongs to another user", st.st_uid);
  size_t from = 0;
  while (from <= target.size()) {
    size_t end = target.find('/', from);
    if (end == std::string::npos) end = target.size();
    const std::string name = target.substr(from, end - from);
    from = end + 1;
    if (name.empty() || name == ".") continue;
    // Told as the path it is; ".." is opened as it is, from the folder reached.
    if (name == ".." && at.rfind('/') != std::string::npos)
      at = at.rfind('/') == 0 ? "/" : at.substr(0, at.rfind('/'));
    else
      at = joined(at.empty() && absolute ? "/" : at, name);
    int next = open_folder_at(cur, name.c_str(), O_NOFOLLOW);
    std::string sub;
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && link_at(cur, name.c_str(), st, sub)) {
      if (!trusted_owner(st.st_uid)) return foreign(at + ", a link made by another user", st.st_uid);
      if (sub.empty() || --links_left < 0) {
        out.problem = sub.empty() ? "cannot read the link " + at + ": " + errno_text() : "too many links from " + step;
        ::close(cur);
        return -1;
      }
      const std::string below = at.substr(0, at.rfind('/'));
      next = follow_own_link(cur, step, below.empty() ? "/" : below, sub, links_left, out);
      if (next < 0) {
        ::close(cur);
        return -1;
      }
    }
    if (next < 0) {
      out.problem = "cannot open " + at + ", where the link " + step + " leads: " + errno_text();
      ::close(cur);
      return -1;
    }
    ::close(cur);
    cur = next;
    if (::fstat(cur, &st) != 0) {
      out.problem = "cannot read " + at + ": " + errno_text();
      ::close(cur);
      return -1;
    }
    if (!trusted_owner(st.st_uid)) return foreign(at + ", which belongs to another user", st.st_uid);
  }
  return cur;
}

// Opens the step `name` below `parent` as the walk allows; -1 with `out`
// telling why otherwise.
int open_step(int parent, const std::string& name, const std::string& path, bool make, OwnFolder& out) {
  int fd = open_folder_at(parent, name.c_str(), O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    if (!make) {
      out.state = OwnFolder::State::missing;
      out.problem = path + " is missing";
      return -1;
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
      out.problem = "cannot make " + path + ": " + errno_text();
      return -1;
    }
    fd = open_folder_at(parent, name.c_str(), O_NOFOLLOW);
  }
  // The link itself, to judge whose it is and to read where it leads.
  struct stat st;
  std::string target;
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && link_at(parent, name.c_str(), st, target)) {
    if (st.st_uid != ::geteuid()) {
      out.state = OwnFolder::State::foreign;
      out.problem = path + " is a link made by another user" + uid_text(st.st_uid);
      return -1;
    }
    if (target.empty()) {
      out.problem = "cannot read the link " + path + ": " + errno_text();
      return -1;
    }
    int links_left = kMaxLinks - 1;
    return follow_own_link(parent, path, path.substr(0, path.rfind('/')), target, links_left, out);
  }
  if (fd < 0) out.problem = "cannot open " + path + ": " + errno_text();
  return fd;
}

// The parent folder of `path` and its last name; the name is empty when there is none.
std::pair<std::string, std::string> split_last(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t at = path.rfind('/');
  if (at == std::string::npos) return {".", path};
  if (at == 0) return {"/", path.substr(1)};
  return {path.substr(0, at), path.substr(at + 1)};
}

// Other users' entries there are theirs: a folder every user writes in
// (sticky, as the temporary folder), or one that is not the user's.
bool shared_folder(int dir) {
  struct stat st;
  return ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX);
}

// What an entry that is no file of the user's is, for the user.
std::string kind_of(const struct stat& st) {
  const bool mine = st.st_uid == ::geteuid();
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISDIR(st.st_mode)) return mine ? "a folder" : "another user's folder";
  if (!mine) return "another user's file";
  if (st.st_nlink > 1) return "a second name of a file that lies elsewhere";
  return "no file of this user's";
}

// A name beside `name` that nobody can foresee: "<name>.set-aside-" and
// twelve letters, digits, '-' or '_' drawn from the system's random source.
std::string unforeseeable_name(const std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;
  }
  if (got < sizeof(bytes)) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string out = name + ".set-aside-";
  for (const unsigned char b : bytes) out += kLetters[b & 63];
  return out;
}

// Moves the entry `name` of `dir` to a name of its own within `dir`, tried
// until one is free; that name, or empty with errno telling why.
// Renames `from` to `to` within `dir` unless something lies at `to` (errno
// EEXIST then); 0 when renamed, else -1 with errno telling why.
int rename_unless_taken(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A file system without the flag.
  struct stat taken;
  if (::fstatat(dir, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return errno == ENOENT ? ::renameat(dir, from.c_str(), dir, to.c_str()) : -1;
}

std::string move_aside(int dir, const std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    const std::string aside = unforeseeable_name(name);
    if (rename_unless_taken(dir, name, aside) == 0) return aside;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Only the user's own folder, closed to everyone else, keeps another user out
// of what lies in it.
bool closed_to_others(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & 077);
}

std::function<void(int, const std::string&)>& before_move_hook() {
  static std::function<void(int, const std::string&)> hook;
  return hook;
}

// Whether the entry `name` of `dir` is a file that some process holds an flock on.
bool held_file(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Gives `name` back what was moved to `aside` by mistake: it came under the
// name after the look (a take's new lock, say). Where something has come
// under the name since then too, that one stays (its maker let the first one
// go), unless the first is a lock someone holds: then the two change places.
// What stays moved is told.
void put_back(int dir, const std::string& where, const std::string& aside, const std::string& name) {
  if (rename_unless_taken(dir, aside, name) == 0) return;
  const std::string path = joined(where, name), at = joined(where, aside);
  if (errno == EEXIST) {
    if (!held_file(dir, aside)) {
      tell(path + " was replaced twice while it was set aside; the first that came is moved to " + at);
      return;
    }
    if (::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
      tell(path + " was replaced twice while it was set aside; the last that came is moved to " + at);
      return;
    }
  }
  tell("cannot put back " + path + ", which came there while it was set aside and is moved to " + at + ": " +
       errno_text());
}

}  // namespace

void set_aside_hook_for_tests(std::function<void(int dir, const std::string& name)> hook) {
  before_move_hook() = std::move(hook);
}

namespace {

// Sets the entry `name` of `dir` aside while it is still `seen`: moved to a
// name of its own within `dir` first, so that only what was judged goes (an
// entry another start puts under the name meanwhile is given back), then
// removed there, or left there when it is a folder that holds something or
// `keep` (a folder of the user's, kept whole). True when the name is free of
// it, also when it went or was replaced meanwhile (to be judged anew).
bool set_aside_entry(int dir, const std::string& where, const std::string& name, const struct stat& seen,
                     const std::string& was, const std::string& then, std::string& problem, bool keep = false) {
  const std::string path = joined(where, name);
  struct stat now;
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    problem = "cannot read " + path + ": " + errno_text();
    return false;
  }
  if (!same_entry(now, seen)) return true;
  if (const auto& hook = before_move_hook()) hook(dir, name);
  const std::string aside = move_aside(dir, name);
  if (aside.empty()) {
    if (errno == ENOENT) return true;  // gone meanwhile
    problem = "cannot set aside " + path + ", which " + was + ": " + errno_text();
    return false;
  }
  struct stat moved;
  if (::fstatat(dir, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(moved, seen)) {
    put_back(dir, where, aside, name);
    return true;
  }
  const bool folder = S_ISDIR(moved.st_mode);
  if (!keep && (::unlinkat(dir, aside.c_str(), folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)) {
    tell(path + " " + was + "; it is removed" + then);
    return true;
  }
  const std::string at = joined(where, aside);
  if (keep) {
    tell(path + " " + was + "; it is moved with all it holds to " + at + then);
  } else {
    const std::string why = folder && (errno == ENOTEMPTY || errno == EEXIST) ? "it holds something and cannot be removed"
                                                                              : "it cannot be removed (" + errno_text() + ")";
    // In the user's closed folder its owner can reach it no more.
    const std::string who = closed_to_others(dir) && moved.st_uid != ::geteuid()
                                ? "root can remove it; its owner can no longer reach it here"
                                : "its owner or root can remove it";
    tell(path + " " + was + "; " + why + ", so it is moved to " + at + " (" + who + ")" + then);
  }
  return true;
}

// Judges an entry that is not to be used as it is. True when it was set
// aside; false with `out` telling why it stays (told once on stderr too,
// but for another user's entry in a shared folder, which is theirs).
bool judge_entry(int dir, const std::string& where, const std::string& name, const struct stat& st, bool shared,
                 const std::string& then, OwnFile& out) {
  const std::string path = joined(where, name);
  const bool own_folder = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (shared && st.st_uid != ::geteuid()) {
    out.theirs = true;
    out.problem = path + " is another user's" + uid_text(st.st_uid);
    return false;
  }
  const std::string was = own_folder ? "is a folder of this user's where the program keeps a file"
                                     : "was not this user's file (" + kind_of(st) + ")";
  if (!set_aside_entry(dir, where, name, st, was, then, out.problem, own_folder)) {
    out.own_folder = own_folder;
    tell_once("aside:" + path, out.problem);
    return false;
  }
  out.set_aside = true;
  return true;
}

// Frees the name `name` of `dir` for a new file: a file of the user's there
// is removed (the name only), anything else set aside.
bool free_name(int dir, const std::string& where, const std::string& name, OwnFile& out) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
  return judge_entry(dir, where, name, st, shared_folder(dir), {}, out);
}

// The folders whose turn a process of the user's kept past the wait: this
// process does not wait for them again.
class WaitedFolders {
 public:
  bool contains(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return folders_.count({st.st_dev, st.st_ino}) != 0;
  }
  // False when it was there already.
  bool add(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return folders_.insert({st.st_dev, st.st_ino}).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<dev_t, ino_t>> folders_;
};

WaitedFolders& waited_folders() {
  static WaitedFolders folders;
  return folders;
}

// While it lives, no other process of the user's changes the names of the
// folder through take_own_lock: an flock on the folder, through a description
// of its own. Setting aside a lock that no process of the user's holds goes
// by its name, so two takes at once could otherwise each remove what the
// other just made and locked, and both hold a lock. A hold of another user's
// on the folder (opened while it was open to them) is passed over, and so is
// one of the user's that lasts past a few seconds (a stopped process): the
// take then goes on alone, and later takes in that folder do not wait for it.
class FolderTurn {
 public:
  FolderTurn(int dir, const std::string& where) : fd_(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      give_up();
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool judged = false;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || waited_folders().contains(st) ||
          (!judged && lock_holder(st.st_dev, st.st_ino, fd_) == LockHolder::none)) {
        give_up();
        return;
      }
      if (std::chrono::steady_clock::now() > until) {
        if (waited_folders().add(st))
          tell(where + " stayed held by another process of this user's for 5 s (a stopped start, say); "
                       "the program goes on without waiting for it");
        give_up();
        return;
      }
      judged = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FolderTurn() { give_up(); }
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;

 private:
  void give_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

}  // namespace

OwnFolder::~OwnFolder() {
  if (fd >= 0) ::close(fd);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : state(other.state),
      fd(std::exchange(other.fd, -1)),
      was_open(other.was_open),
      user_may_move(other.user_may_move),
      path(std::move(other.path)),
      problem(std::move(other.problem)) {}

OwnFolder open_own_folder(const std::string& base, const std::vector<FolderStep>& steps, bool make) {
  OwnFolder out;
  out.path = base;
  int fd = open_folder_at(AT_FDCWD, base.c_str(), 0);
  if (fd < 0) {
    out.state = errno == ENOENT && !make ? OwnFolder::State::missing : OwnFolder::State::failed;
    out.problem = "cannot open " + base + ": " + errno_text();
    return out;
  }
  bool closable = true;
  for (const FolderStep& step : steps) {
    out.path = joined(out.path, step.name);
    int next = -1;
    if (step.name.empty() || step.name.find('/') != std::string::npos)
      out.problem = "no folder name in " + out.path;
    else
      next = open_step(fd, step.name, out.path, make, out);
    struct stat st;
    const bool judged = next >= 0 && ::fstat(next, &st) == 0;
    if (next >= 0 && !judged) out.problem = "cannot read " + out.path + ": " + errno_text();
    if (judged && st.st_uid != ::geteuid()) {
      out.state = OwnFolder::State::foreign;
      out.problem = out.path + " belongs to another user" + uid_text(st.st_uid);
    }
    if (out.state == OwnFolder::State::foreign) out.user_may_move = owned_by_user(fd);
    ::close(fd);
    fd = next;
    if (!judged || out.state == OwnFolder::State::foreign) {
      if (fd >= 0) ::close(fd);
      return out;
    }
    // Closed on what was opened: a folder put in its place meanwhile is not touched.
    out.was_open = false;
    if (step.own && (st.st_mode & 07077)) {
      if (::fchmod(fd, st.st_mode & 0700) != 0) {
        closable = false;
        out.problem = "cannot close " + out.path + " to other users: " + errno_text();
      } else {
        out.was_open = (st.st_mode & 077) != 0;
      }
    } else if (!step.own && (st.st_mode & 022)) {
      (void)::fchmod(fd, st.st_mode & 07755);  // left as it is where modes are not kept
    }
  }
  out.state = closable ? OwnFolder::State::ready : OwnFolder::State::open;
  if (closable) out.problem.clear();
  out.fd = fd;
  return out;
}

OwnFolder open_own_folder(const std::string& path, bool make) {
  const auto [parent, name] = split_last(path);
  if (make && !name.empty()) {
    const int fd = open_folder_at(AT_FDCWD, parent.c_str(), 0);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno == ENOENT && !make_with_parents(parent)) {
      OwnFolder out;
      out.path = path;
      out.problem = "cannot make " + parent + ": " + errno_text();
      return out;
    }
  }
  OwnFolder out = open_own_folder(parent, {{name, true}}, make);
  out.path = path;
  return out;
}

OwnFolder open_folder_as_it_is(const std::string& path) {
  OwnFolder out;
  out.path = path;
  out.fd = open_folder_at(AT_FDCWD, path.c_str(), 0);
  if (out.fd >= 0) {
    out.state = OwnFolder::State::ready;
  } else {
    out.state = errno == ENOENT ? OwnFolder::State::missing : OwnFolder::State::failed;
    out.problem = "cannot open " + path + ": " + errno_text();
  }
  return out;
}

OwnFile::~OwnFile() {
  if (fd >= 0) ::close(fd);
}

OwnFile::OwnFile(OwnFile&& other) noexcept
    : state(other.state),
      fd(std::exchange(other.fd, -1)),
      set_aside(other.set_aside),
      own_folder(other.own_folder),
      theirs(other.theirs),
      more_names(other.more_names),
      problem(std::move(other.problem)) {}

OwnFile open_own_file(int dir, const std::string& where, const std::string& name, int flags,
                      const OpenRules& rules) {
  OwnFile out;
  const bool shared = shared_folder(dir);
  const bool to_read = (flags & O_ACCMODE) == O_RDONLY;
  // An entry set aside may be followed by another one of the user's own making.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd;
    do {
      fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0) {
      if (::fstat(fd, &st) != 0) {
        out.problem = "cannot read " + joined(where, name) + ": " + errno_text();
        ::close(fd);
        return out;
      }
      if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          (st.st_nlink <= 1 || (rules.other_names && to_read))) {
        out.more_names = st.st_nlink > 1;
        // A file of the user's that others could read until now is theirs no more.
        if (!out.more_names && (st.st_mode & 077)) (void)::fchmod(fd, st.st_mode & 0700);
        out.state = OwnFile::State::opened;
        out.fd = fd;
        return out;
      }
      ::close(fd);
    } else {
      const int err = errno;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && !(flags & O_CREAT)) {
          out.state = OwnFile::State::absent;
          return out;
        }
        if (errno == ENOENT) continue;  // gone meanwhile
        out.problem = "cannot open " + joined(where, name) + ": " + errno_text(err);
        return out;
      }
      if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink <= 1) {
        // What could not be opened was no file (a folder, a link, a socket):
        // a file of the user's has come in its place meanwhile.
        if (err == EISDIR || err == ELOOP || err == ENXIO) continue;
        // The user's own, and it cannot be opened: it stays.
        out.problem = "cannot open " + joined(where, name) + ": " + errno_text(err);
        return out;
      }
    }
    if (!judge_entry(dir, where, name, st, shared, rules.then, out)) return out;
  }
  out.problem = "cannot open " + joined(where, name) + ": it keeps being replaced";
  return out;
}

bool read_whole(int fd, std::string& out, size_t max_size) {
  out.clear();
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > max_size) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool write_whole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool replace_own_file(int dir, const std::string& where, const std::string& name, const std::string& bytes,
                      bool* made, bool sync) {
  if (made) *made = false;
  const std::string fresh = name + ".new";
  // Made anew, the user's alone, never through what lies under its name.
  OwnFile report;
  if (!free_name(dir, where, fresh, report)) return false;
  int fd;
  do {
    fd = ::openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (made) *made = true;
  bool ok = write_whole(fd, bytes) && (!sync || ::fdatasync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  // Any entry but a folder is replaced by the rename; another user's folder is set aside first.
  struct stat st;
  if (ok && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    ok = judge_entry(dir, where, name, st, shared_folder(dir), {}, report);
  ok = ok && ::renameat(dir, fresh.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    (void)::unlinkat(dir, fresh.c_str(), 0);
    errno = err;
  }
  return ok;
}

OwnLock::~OwnLock() {
  if (fd >= 0) ::close(fd);
}

OwnLock::OwnLock(OwnLock&& other) noexcept { *this = std::move(other); }

OwnLock& OwnLock::operator=(OwnLock&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) ::close(fd);
  state = other.state;
  fd = std::exchange(other.fd, -1);
  dev = other.dev;
  ino = other.ino;
  set_aside = other.set_aside;
  own_folder = other.own_folder;
  theirs = other.theirs;
  problem = std::move(other.problem);
  return *this;
}

int OwnLock::release() { return std::exchange(fd, -1); }

OwnLock take_own_lock(int dir, const std::string& where, const std::string& name) {
  OwnLock out;
  const std::string path = joined(where, name);
  const FolderTurn turn(dir, where);
  // A holder that lets go removes its file, and what is set aside leaves the
  // name free: the name is tried again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    OwnFile file = open_own_file(dir, where, name, O_RDWR | O_CREAT);
    out.set_aside = out.set_aside || file.set_aside;
    out.own_folder = file.own_folder;
    out.theirs = file.theirs;
    if (file.state != OwnFile::State::opened) {
      out.problem = file.problem;
      return out;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
      out.problem = "cannot read " + path + ": " + errno_text();
      return out;
    }
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        out.problem = "cannot lock " + path + ": " + errno_text(err);
        return out;
      }
      if (lock_holder(st.st_dev, st.st_ino, file.fd) != LockHolder::none) {
        out.state = OwnLock::State::held;
        return out;
      }
      // Held by no process of the user's: whoever holds it keeps a file nobody reads any more.
      if (!set_aside_entry(dir, where, name, st, "was a lock that no process of this user's holds", {}, out.problem)) {
        tell_once("aside:" + path, out.problem);
        return out;
      }
      out.set_aside = true;
      continue;
    }
    // Locked, but maybe a file its holder has just removed.
    struct stat now;
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
      continue;
    out.state = OwnLock::State::taken;
    out.fd = std::exchange(file.fd, -1);
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.problem.clear();
    return out;
  }
  out.state = OwnLock::State::held;
  return out;
}

}  // namespace platform::x11
