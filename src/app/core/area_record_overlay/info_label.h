// The texts of the recording frame's labels.
#pragma once

#include <QString>

namespace record_frame {

// Elapsed time in whole seconds (truncated): "M:SS" below an hour ("0:00",
// "59:59"), "H:MM:SS" from an hour on; a negative time reads "0:00".
QString duration_text(double seconds);

// "● 1:05 | 800×600", with " (max: 800×600)" when the largest size of the
// recording exceeds the current one in either side.
QString info_text(double seconds, int width, int height, int max_width, int max_height);

// "640 × 480 px".
QString size_label_text(int width, int height);

}  // namespace record_frame
