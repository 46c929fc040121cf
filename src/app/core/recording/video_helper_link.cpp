#include "app/core/recording/video_helper_link.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace recording::helper {

#ifndef _WIN32
namespace {

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Messages larger than this are refused: a frame of 16384 x 16384 pixels fits.
constexpr uint64_t kMaxMessage = uint64_t(1) << 30;

}  // namespace

bool send_message(int fd, const QByteArray& message, const char* tail, size_t tail_size) {
  const uint64_t size = static_cast<uint64_t>(message.size()) + tail_size;
  char head[sizeof size];
  std::memcpy(head, &size, sizeof size);
  return send_all(fd, head, sizeof head) && send_all(fd, message.constData(), message.size()) &&
         send_all(fd, tail, tail_size);
}

bool receive_message(int fd, QByteArray* message, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  uint64_t size = 0;
  char head[sizeof size];
  if (!receive_all(fd, head, sizeof head)) return false;
  std::memcpy(&size, head, sizeof size);
  if (size > kMaxMessage) return false;
  message->resize(static_cast<qsizetype>(size));
  return receive_all(fd, message->data(), static_cast<size_t>(size));
}
#else
bool send_message(int, const QByteArray&, const char*, size_t) { return false; }
bool receive_message(int, QByteArray*, int) { return false; }
#endif

}  // namespace recording::helper
