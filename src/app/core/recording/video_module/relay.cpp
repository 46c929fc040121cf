/*
 * Copies a pipe into a file, sharing failures with other threads through an atomic errno.
 */
#include "app/core/recording/video_module/relay.h"

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>

namespace recording {

void relay_carry(int* from, int to, std::atomic<int>& error) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(*from, buf, sizeof(buf));
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      keep_first_error(error, errno);
      // The writer then fails on the pipe instead of blocking on it.
      ::close(*from);
      *from = -1;
      return;
    }
    for (ssize_t done = 0; done < n && error.load() == 0;) {
      const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno; EIO stands in, as 0 would mean no failure.
        keep_first_error(error, w < 0 ? errno : EIO);
        break;
      }
      // After 10 of 64 bytes, the next round writes 54.
      done += w;
    }
  }
}

}  // namespace recording
#endif
