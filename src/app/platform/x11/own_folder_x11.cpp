#include "app/platform/x11/own_folder_x11.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::x11 {
namespace {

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
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    const int err = errno;
    // The link itself, to judge whose it is and to read where it leads.
    const int link = ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (link >= 0 && ::fstat(link, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (st.st_uid != ::geteuid()) {
        ::close(link);
        out.state = OwnFolder::State::foreign;
        out.problem = path + " is a link made by another user" + uid_text(st.st_uid);
        return -1;
      }
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(link, "", target, sizeof(target) - 1);
      ::close(link);
      if (n <= 0) {
        out.problem = "cannot read the link " + path + ": " + errno_text();
        return -1;
      }
      target[n] = '\0';
      fd = open_folder_at(parent, target, 0);
    } else {
      if (link >= 0) ::close(link);
      errno = err;
    }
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

// Removes the entry `name` of `dir` when it is still `expected`.
bool remove_entry(int dir, const std::string& name, const struct stat& expected) {
  struct stat now;
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino) return true;  // replaced: judged anew
  return ::unlinkat(dir, name.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

// What may stay under a name of the program's: a regular file of the user's,
// or a folder of the user's (which is no file, and is left to them).
bool is_users(const struct stat& st) {
  return (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == ::geteuid();
}

}  // namespace

OwnFolder::~OwnFolder() {
  if (fd >= 0) ::close(fd);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : state(other.state),
      fd(std::exchange(other.fd, -1)),
      was_open(other.was_open),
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
    out.path += (out.path.empty() || out.path.back() != '/' ? "/" : "") + step.name;
    int next = -1;
    if (step.name.empty() || step.name.find('/') != std::string::npos)
      out.problem = "no folder name in " + out.path;
    else
      next = open_step(fd, step.name, out.path, make, out);
    ::close(fd);
    fd = next;
    if (fd < 0) return out;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      out.problem = "cannot read " + out.path + ": " + errno_text();
      ::close(fd);
      return out;
    }
    if (st.st_uid != ::geteuid()) {
      out.state = OwnFolder::State::foreign;
      out.problem = out.path + " belongs to another user" + uid_text(st.st_uid);
      ::close(fd);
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

OwnFile::~OwnFile() {
  if (fd >= 0) ::close(fd);
}

OwnFile::OwnFile(OwnFile&& other) noexcept
    : state(other.state), fd(std::exchange(other.fd, -1)), set_aside(other.set_aside), problem(std::move(other.problem)) {}

OwnFile open_own_file(int dir, const std::string& name, int flags) {
  OwnFile out;
  // An entry set aside may be followed by another one of the user's own making.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd;
    do {
      fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0) {
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        // A file of the user's that others could read until now is theirs no more.
        if (st.st_mode & 077) (void)::fchmod(fd, st.st_mode & 0700);
        out.state = OwnFile::State::opened;
        out.fd = fd;
        return out;
      }
      ::close(fd);
      if (is_users(st)) {  // a folder of the user's own under the name
        out.problem = name + " is a folder";
        return out;
      }
    } else {
      const int err = errno;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && !(flags & O_CREAT)) {
          out.state = OwnFile::State::absent;
          return out;
        }
        if (errno == ENOENT) continue;  // gone meanwhile
        out.problem = "cannot open " + name + ": " + errno_text(err);
        return out;
      }
      if (is_users(st)) {  // the user's own, and it cannot be opened: it stays
        out.problem = "cannot open " + name + ": " + errno_text(err);
        return out;
      }
    }
    // A link, a FIFO, a device, another user's entry: that entry goes, never what it names.
    if (!remove_entry(dir, name, st)) {
      out.problem = "cannot remove " + name + ", which is not a file of this user's: " + errno_text();
      return out;
    }
    out.set_aside = true;
  }
  out.problem = "cannot open " + name + ": it keeps being replaced";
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

bool replace_own_file(int dir, const std::string& name, const std::string& bytes, bool* made) {
  if (made) *made = false;
  const std::string fresh = name + ".new";
  // Made anew, the user's alone, never through what lies under its name.
  (void)::unlinkat(dir, fresh.c_str(), 0);
  int fd;
  do {
    fd = ::openat(dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  if (made) *made = true;
  bool ok = write_whole(fd, bytes) && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The name's entry is replaced whatever it is; a folder there refuses it.
  ok = ok && ::renameat(dir, fresh.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    (void)::unlinkat(dir, fresh.c_str(), 0);
    errno = err;
  }
  return ok;
}

}  // namespace platform::x11
