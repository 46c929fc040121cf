/*
 * Moves whole messages over a stream socket, each as an 8-byte length in the host's byte order
 * followed by that many bytes. Both directions turn the timeout into one deadline first, and each
 * poll waits only for what is left of it, so a peer that trickles bytes cannot stretch the wait. A
 * false return may leave a message half sent or half read, and nothing here looks for the next
 * boundary. On Windows both calls just return false.
 */
#include "app/core/recording/video_helper_link.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#endif

namespace recording::helper {

#ifndef _WIN32
namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait of `timeout_ms` (none when negative).
std::optional<Clock::time_point> deadline_in(int timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool ready_for(int fd, short events, const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left still polls for 1 ms; rounded down it would be 0 and end the
      // wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, wait_ms);
    if (r > 0) return true;  // also on a hang-up or an error: the next call tells
    if (r < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const char* data, size_t size, const std::optional<Clock::time_point>& deadline) {
  while (size > 0) {
    if (!ready_for(fd, POLLOUT, deadline)) return false;
    // Poll may report room for less than `size`; without MSG_DONTWAIT the send could then block
    // past the deadline.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* data, size_t size, const std::optional<Clock::time_point>& deadline) {
  while (size > 0) {
    if (!ready_for(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // 0 is the end of the stream: the peer closed before all the bytes came.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Messages larger than this are refused: a frame of 16384 x 16384 pixels fits.
constexpr uint64_t kMaxMessage = uint64_t(1) << 30;

}  // namespace

bool send_message(int fd, const QByteArray& message, const char* tail, size_t tail_size, int timeout_ms) {
  const auto deadline = deadline_in(timeout_ms);
  // One length covers both parts: 20 bytes with a tail of 600 are announced as 620.
  const uint64_t size = static_cast<uint64_t>(message.size()) + tail_size;
  char head[sizeof size];
  std::memcpy(head, &size, sizeof size);
  return send_all(fd, head, sizeof head, deadline) && send_all(fd, message.constData(), message.size(), deadline) &&
         send_all(fd, tail, tail_size, deadline);
}

bool receive_message(int fd, QByteArray* message, int timeout_ms) {
  const auto deadline = deadline_in(timeout_ms);
  uint64_t size = 0;
  char head[sizeof size];
  if (!receive_all(fd, head, sizeof head, deadline)) return false;
  std::memcpy(&size, head, sizeof size);
  // Checked before the resize, so that a wrong length allocates nothing.
  if (size > kMaxMessage) return false;
  message->resize(static_cast<qsizetype>(size));
  return receive_all(fd, message->data(), static_cast<size_t>(size), deadline);
}
#else
bool send_message(int, const QByteArray&, const char*, size_t, int) { return false; }
bool receive_message(int, QByteArray*, int) { return false; }
#endif

}  // namespace recording::helper
