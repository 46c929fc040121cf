// Screenshot files: the name rule and the exclusive PNG write shared by the
// editor's save and the screenshot manager's fallback.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QIODevice>
#include <QString>
#include <functional>

namespace screenshot_file {

// The local time as "yyyy-MM-dd_HH-mm-ss".
QString stamp(const QDateTime& local_time);

// "screenshot_<stamp>.png", with "_<counter>" before ".png" for counter >= 1.
QString file_name(const QString& stamp, int counter);

// The PNG encoding every screenshot file uses (compression chosen by
// measurement: see bench/bench_export.cpp). False when the write fails.
bool write_png(const QImage& picture, QIODevice* device);
// The compression level write_png uses (zlib's 0 to 9).
int png_compression_level();

// Creates `dir` with any missing parents, then writes the picture as a new PNG
// file named by `stamp` with the first free counter. The file is created
// exclusively: a name that appears between the check and the creation takes
// the next counter, nothing is overwritten. `before_create` (tests) runs with
// each chosen path just before its creation. Returns the path written. Throws
// std::runtime_error with a description, the system's reason where it gave
// one ("No space left on device"); a partly written file is removed.
QString save_png_exclusive(const QImage& picture, const QString& dir, const QString& stamp,
                           const std::function<void(const QString&)>& before_create = {});

}  // namespace screenshot_file
