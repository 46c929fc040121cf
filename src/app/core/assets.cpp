/*
 * Builds the paths of shipped files from the program folder and keeps loaded icons for reuse. The
 * path functions work on text alone and take the separator as an argument, so the rules for both
 * kinds of path can run on either platform; the small helpers at the top supply the running
 * platform's values. The icon cache is keyed by the path text as given.
 */
#include "app/core/assets.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include "app/platform/environment.h"

namespace {

QChar separator() { return QLatin1Char(platform::path_separator()); }

QString program_dir() { return QString::fromStdString(platform::program_dir()); }

bool is_drive_letter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

}  // namespace

// With '\\', "C:/app/../Assets//x" splits into the prefix "C:" and the parts app, "..", Assets and
// x; ".." removes app, and the result is "C:\Assets\x".
QString normalise_path(const QString& path, QChar separator) {
  const bool windows = separator == QLatin1Char('\\');
  QString p = path;
  if (windows) p.replace(QLatin1Char('\\'), QLatin1Char('/'));

  // Prefix that ".." never climbs over: "C:" or "//server/share".
  QString prefix;
  if (windows && p.size() >= 2 && is_drive_letter(p[0]) && p[1] == QLatin1Char(':')) {
    prefix = p.left(2);
    p = p.mid(2);
  } else if (windows && p.startsWith(QLatin1String("//")) && !p.startsWith(QLatin1String("///"))) {
    const qsizetype server_end = p.indexOf(QLatin1Char('/'), 2);
    // In "//server/share/a" the slashes are found at 8 and 14, so the prefix is "//server/share"
    // and "/a" remains.
    const qsizetype share_end = server_end < 0 ? -1 : p.indexOf(QLatin1Char('/'), server_end + 1);
    prefix = share_end < 0 ? p : p.left(share_end);
    p = share_end < 0 ? QString() : p.mid(share_end);
  }

  const bool rooted = p.startsWith(QLatin1Char('/')) || prefix.startsWith(QLatin1String("//"));
  QStringList parts;
  for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      // A ".." with nothing left to remove vanishes in a rooted path but stays in a relative one:
      // "a/../../b" becomes "../b".
      if (!parts.isEmpty() && parts.last() != QLatin1String(".."))
        parts.removeLast();
      else if (!rooted)
        parts.append(part);
      continue;
    }
    parts.append(part);
  }

  QString out = prefix;
  if (rooted && !(prefix.startsWith(QLatin1String("//")) && parts.isEmpty())) out += QLatin1Char('/');
  out += parts.join(QLatin1Char('/'));
  if (out.isEmpty()) out = QStringLiteral(".");
  if (windows) out.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return out;
}

QString join_with_separator(const QString& dir, const QString& filename, QChar separator) {
  if (dir.endsWith(separator)) return dir + filename;
  return dir + separator + filename;
}

QString assets_dir_for(const QString& program_dir, QChar separator) {
  return normalise_path(join_with_separator(program_dir, QStringLiteral("Assets"), separator), separator);
}

const QString& assets_dir() {
  static const QString dir = assets_dir_for(program_dir(), separator());
  return dir;
}

QString asset_path(const QString& filename) { return join_with_separator(assets_dir(), filename, separator()); }

QString app_icon_path() {
  return join_with_separator(normalise_path(program_dir(), separator()), QStringLiteral("icon.ico"), separator());
}

QIcon shared_icon(const QString& path) {
  struct Entry {
    QDateTime modified;
    qint64 size = -1;
    QIcon icon;
  };
  static QHash<QString, Entry> cache;
  const QFileInfo info(path);
  // A new path gets an empty entry here, whose null icon forces the first load below.
  Entry& e = cache[path];
  if (e.icon.isNull() || e.modified != info.lastModified() || e.size != info.size()) {
    e = Entry{info.lastModified(), info.size(), QIcon(path)};
  }
  return e.icon;
}
