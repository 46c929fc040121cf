// Carries what the video writer writes into a pipe on into the video file
// (video_sink.cpp). POSIX only.
#pragma once

#include <atomic>

namespace recording {

// Copies what comes from `*from` into `to` until its writer closes the other
// end. A read error closes `*from` at once (and sets it to -1), so that the
// writer fails instead of blocking on a full pipe; after a write error to `to`
// the rest is read and dropped. The first failure's errno goes to `error`.
void relay_carry(int* from, int to, std::atomic<int>& error);

// Keeps `err` in `error` unless an earlier failure is there.
inline void keep_first_error(std::atomic<int>& error, int err) {
  int none = 0;
  error.compare_exchange_strong(none, err);
}

}  // namespace recording
