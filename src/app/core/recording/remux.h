// Rewrites a video file's timestamps for another frame rate without
// re-encoding: packets are copied one for one into a new MP4 file.
#pragma once

#include <QString>
#include <cstdint>

namespace recording {

struct RemuxResult {
  bool ok = false;
  int64_t packets = 0;  // video packets written (or read)
  // The failure is the input file's own: it is no video, has no video
  // stream or no frame that can be read. Never set once a frame of it was
  // read, nor for a failure that may pass (no memory, too many open files,
  // an I/O error, no helper).
  bool input_bad = false;
  // The input read through to its end with another number of video packets
  // than expected: any reader of it reads the same.
  bool count_differs = false;
  QString error;  // why it failed, for the status text
};

// The input itself is no readable video: only then may it be removed.
inline bool input_unreadable(const RemuxResult& r) { return !r.ok && r.input_bad; }

// Copies the one video stream of `input` to `output` (an MP4 file) so that
// packet k is shown at k * den / num seconds, num/den being `fps` as a
// fraction: every packet lasts the same whole number of ticks, so the
// timestamps rise strictly and lie on the rate's grid. The input must hold
// exactly `expected_packets` video packets (a video its writer completed);
// a negative count takes a file that its writer did not complete: any number
// but none, and a file cut short as far as it can be read.
RemuxResult remux_with_rate(const QString& input, const QString& output, double fps, int64_t expected_packets);

}  // namespace recording
