/*
 * Computes a recording's rate, time text, file path and highlight colour from the arguments alone,
 * except that the path also depends on what the folder holds. Unusable numbers or colour text give
 * a fixed fallback instead of an error.
 */
#include "app/core/recording/rules.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace recording {

double frame_rate_for(int64_t frames, double total_time) {
  // Written as a negated comparison so that NaN takes the fallback too.
  if (!(total_time > 0) || frames <= 0) return 30.0;
  const double rate = static_cast<double>(frames) / total_time;
  // 90 frames in 2 s give 45; 10 frames in 4 s would give 2.5 and are raised to 5.
  return std::max(5.0, std::min(rate, 60.0));
}

QString minutes_seconds(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  const auto minutes = static_cast<long long>(seconds / 60.0);
  const auto rest = static_cast<int>(std::fmod(seconds, 60.0));
  return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

QString free_video_path(const QString& dir, const QDateTime& local_time) {
  const QString stamp = local_time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
  const QDir folder(dir);
  const QString base = QStringLiteral("screen_record_") + stamp;
  QString path = folder.filePath(base + QStringLiteral(".mp4"));
  // With the plain name and "_1" both present, the loop stops at "_2".
  for (long long n = 1; QFileInfo::exists(path); ++n)
    path = folder.filePath(base + QStringLiteral("_%1.mp4").arg(n));
  return path;
}

std::array<int, 3> highlight_color_rgb(const QString& value) {
  static constexpr std::array<int, 3> kDefault{255, 235, 59};
  QString v = value.trimmed();
  if (v.startsWith(QLatin1Char('#'))) v.remove(0, 1);
  if (v.size() != 6) return kDefault;
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const QString pair = v.mid(i * 2, 2);
    // Signs and blanks read as numbers by toInt; only two hex digits count.
    if (!pair[0].isLetterOrNumber() || !pair[1].isLetterOrNumber()) return kDefault;
    rgb[static_cast<size_t>(i)] = pair.toInt(&ok, 16);
    // Letters beyond F, as in "GG", pass the check above and are turned down here.
    if (!ok) return kDefault;
  }
  return rgb;
}

}  // namespace recording
