// Rewrites a video file's timestamps for another frame rate without
// re-encoding: packets are copied one for one into a new MP4 file.
#pragma once

#include <QString>
#include <cstdint>

namespace recording {

struct RemuxResult {
  bool ok = false;
  int64_t packets = 0;  // video packets written (or read); -1 after a failure when the input is no readable video
  QString error;        // why it failed, for the status text
};

// The input itself failed: it does not open as a video, or not to its end.
inline bool input_unreadable(const RemuxResult& r) { return !r.ok && r.packets < 0; }

// Copies the one video stream of `input` to `output` (an MP4 file) so that
// packet k is shown at k * den / num seconds, num/den being `fps` as a
// fraction: every packet lasts the same whole number of ticks, so the
// timestamps rise strictly and lie on the rate's grid. Stops with an error
// when the input holds other than `expected_packets` video packets (a
// truncated encode); a negative count takes any number but none.
// With an empty `output` the input is only read to its end: whether it opens
// as a video, and how many packets it holds.
RemuxResult remux_with_rate(const QString& input, const QString& output, double fps, int64_t expected_packets);

}  // namespace recording
