// Icons shipped in the "Assets" folder beside the executable.
#pragma once

#include <QChar>
#include <QIcon>
#include <QString>

// Absolute, normalised path of the assets folder (program folder + "Assets"),
// computed once, independent of the working folder.
const QString& assets_dir();

// assets_dir() joined with `filename`. Touches no disk: callers check existence.
QString asset_path(const QString& filename);

// The application icon "icon.ico", directly beside the executable.
QString app_icon_path();

// The icon of the file at `path`, decoded once and shared by every caller
// (the application icon holds a 256 px picture); decoded again when the file
// changes. UI thread only.
QIcon shared_icon(const QString& path);

// The pure path work behind the functions above, for a given separator.
// Removes "." parts, resolves ".." parts and doubled separators; with '\\' also
// accepts '/' and keeps a drive ("C:") or UNC ("\\server\share") prefix whole.
QString normalise_path(const QString& path, QChar separator);
// normalise_path(program_dir + "Assets").
QString assets_dir_for(const QString& program_dir, QChar separator);
// `dir` and `filename` joined by exactly one separator.
QString join_with_separator(const QString& dir, const QString& filename, QChar separator);
