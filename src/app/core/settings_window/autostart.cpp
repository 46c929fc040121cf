/*
 * Quotes arguments for a Windows command line and resolves the running program to the file an
 * autostart entry may name.
 */
#include "app/core/settings_window/autostart.h"

#include <QDir>
#include <QFileInfo>

#include "app/platform/environment.h"

QString quote_windows_argument(const QString& arg) {
  const bool quote = arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
  QString out;
  if (quote) out += QLatin1Char('"');
  // Backslashes are held back and counted, because how many are written depends on the character
  // that follows the run.
  int backslashes = 0;
  for (const QChar c : arg) {
    if (c == QLatin1Char('\\')) {
      ++backslashes;
      continue;
    }
    // One backslash before a quote comes out as three: two stand for the backslash itself, the
    // third escapes the quote.
    if (c == QLatin1Char('"')) {
      out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
    } else {
      out += QString(backslashes, QLatin1Char('\\'));
    }
    backslashes = 0;
    out += c;
  }
  // "C:\my dir\" needs quoting and ends in two backslashes, else the last one would escape the
  // closing quote.
  out += QString(quote ? backslashes * 2 : backslashes, QLatin1Char('\\'));
  if (quote) out += QLatin1Char('"');
  return out;
}

QString windows_command_line(const QStringList& args) {
  QStringList quoted;
  for (const QString& arg : args) quoted << quote_windows_argument(arg);
  return quoted.join(QLatin1Char(' '));
}

QString running_executable_path() { return QString::fromStdString(platform::program_path()); }

std::optional<QString> autostart_executable(const QString& running) {
  if (running.isEmpty()) return std::nullopt;
  const QFileInfo info(running);
  // canonicalFilePath resolves links; the result must itself be a regular file.
  const QString final_path = info.canonicalFilePath();
  if (final_path.isEmpty() || !QFileInfo(final_path).isFile()) return std::nullopt;
  return QDir::toNativeSeparators(final_path);
}
