#include "app/platform/x11/own_folder_x11.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::x11 {
namespace {

int open_folder(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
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

}  // namespace

OwnFolder::~OwnFolder() {
  if (fd >= 0) ::close(fd);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : state(other.state), fd(std::exchange(other.fd, -1)), was_open(other.was_open), problem(std::move(other.problem)) {}

OwnFolder open_own_folder(const std::string& path, bool make) {
  OwnFolder out;
  int fd = open_folder(path);
  if (fd < 0 && errno == ENOENT) {
    if (!make) {
      out.state = OwnFolder::State::missing;
      return out;
    }
    if (!make_with_parents(path)) {
      out.problem = "cannot make " + path + ": " + std::strerror(errno);
      return out;
    }
    fd = open_folder(path);
  }
  if (fd < 0) {
    out.problem = "cannot open " + path + ": " + std::strerror(errno);
    return out;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    out.problem = "cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return out;
  }
  if (st.st_uid != ::geteuid()) {
    out.state = OwnFolder::State::foreign;
    out.problem = path + " belongs to another user";
    ::close(fd);
    return out;
  }
  if (st.st_mode & 07077) {
    // Closed on what was opened: a folder put in its place meanwhile is not touched.
    if (::fchmod(fd, st.st_mode & 0700) != 0) {
      out.state = OwnFolder::State::foreign;
      out.problem = "cannot close " + path + " to other users: " + std::strerror(errno);
      ::close(fd);
      return out;
    }
    out.was_open = (st.st_mode & 077) != 0;
  }
  out.state = OwnFolder::State::ready;
  out.fd = fd;
  return out;
}

}  // namespace platform::x11
