#include "app/core/assets.h"

#include <QDir>

#include "app/platform/environment.h"

namespace {

QString native(const QString& path) {
  QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
  if (platform::path_separator() == '\\') clean.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return clean;
}

QString program_dir() { return QString::fromStdString(platform::program_dir()); }

QString join(const QString& base, const QString& name) {
  const QChar sep = QLatin1Char(platform::path_separator());
  return base.endsWith(sep) ? base + name : base + sep + name;
}

}  // namespace

const QString& assets_dir() {
  static const QString dir = native(program_dir() + QStringLiteral("/Assets"));
  return dir;
}

QString asset_path(const QString& filename) { return join(assets_dir(), filename); }

QString app_icon_path() { return join(native(program_dir()), QStringLiteral("icon.ico")); }
