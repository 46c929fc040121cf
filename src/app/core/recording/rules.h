// The small rules of a recording: frame rate, elapsed-time text, the video
// file's name and the highlight colour.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

namespace recording {

// Frames over seconds, limited to 5..60; 30 without a duration.
double frame_rate_for(int64_t frames, double total_time);

// Whole minutes (at least two digits, no wrap at 60) and seconds: "01:05".
QString minutes_seconds(double seconds);

// "screen_record_<stamp>.mp4" in `dir`, or with "_1", "_2", ... before the
// extension while an entry of that name exists.
QString free_video_path(const QString& dir, const QDateTime& local_time);

// "#RRGGBB" (blanks and the "#" optional, any case) as red, green, blue;
// (255, 235, 59) for anything else.
std::array<int, 3> highlight_color_rgb(const QString& value);

}  // namespace recording
