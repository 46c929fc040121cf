// The relay that carries the video writer's pipe into the video file: a
// failure on either side leaves the writer failing or written out, never
// blocked on a full pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "app/core/recording/video_module/relay.h"

namespace {

// Writes `bytes` into the non-blocking `fd`, waiting for room as long as a
// reader takes some (ETIMEDOUT when none comes within 30 s: the writer is
// blocked); the errno of the failure, else 0.
int write_all(int fd, size_t bytes) {
  const std::vector<char> block(64 * 1024, 'v');
  for (size_t done = 0; done < bytes;) {
    const ssize_t w = ::write(fd, block.data(), std::min(block.size(), bytes - done));
    if (w >= 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return errno;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 30000) == 0) return ETIMEDOUT;
  }
  return 0;
}

TEST(VideoRelay, AFailureOnEitherSideLeavesTheWriterFailingOrWrittenOutNeverBlocked) {
  ::signal(SIGPIPE, SIG_IGN);  // as the helper and the relay's opening do
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  struct Case {
    const char* name;
    bool read_fails;     // else the file cannot be written
    int relay_error;     // what the relay reports
    int writer_error;    // what the writer meets
  } cases[] = {{"the pipe cannot be read", true, EAGAIN, EPIPE},
               {"the file cannot be written", false, EBADF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    int from = pipe_fds[0];
    // A read end whose reads fail stays non-blocking, and is read first while the pipe is empty.
    if (!c.read_fails) ASSERT_EQ(::fcntl(from, F_SETFL, 0), 0);
    const int to = c.read_fails ? file.handle() : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(to, 0);
    std::atomic<int> error{0};
    std::thread relay([&] { recording::relay_carry(&from, to, error); });
    if (c.read_fails) relay.join();
    // Far more than a pipe holds.
    EXPECT_EQ(write_all(pipe_fds[1], 4 * 1024 * 1024), c.writer_error);
    ::close(pipe_fds[1]);
    if (relay.joinable()) relay.join();
    EXPECT_EQ(error.load(), c.relay_error);
    if (c.read_fails) {
      EXPECT_EQ(from, -1);
    } else {
      ::close(from);
      ::close(to);
    }
  }
}

}  // namespace
