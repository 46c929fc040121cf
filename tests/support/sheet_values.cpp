/*
 * Looks up one property by scanning the sheet's text, without a full CSS parser. sheet_value goes
 * from one brace pair to the next, compares the selectors in front and then reads the declarations
 * inside. Nested braces and comments get no special treatment.
 */
#include "support/sheet_values.h"

#include <QRegularExpression>
#include <QStringList>

namespace testutil {
namespace {

QString simplified_selector(const QString& s) { return s.simplified(); }

// Splits at `sep` outside parentheses (a data URL holds ';', a gradient ',').
QStringList split_outside_parens(const QString& text, QChar sep) {
  QStringList parts;
  int depth = 0;
  QString current;
  for (const QChar c : text) {
    if (c == QLatin1Char('(')) ++depth;
    if (c == QLatin1Char(')')) --depth;
    // In "url(data:a;b);color:red" the first semicolon is at depth 1 and stays in its part; only
    // the second one splits.
    if (c == sep && depth == 0) {
      parts << current;
      current.clear();
    } else {
      current += c;
    }
  }
  parts << current;
  return parts;
}

}  // namespace

QString normalised_value(const QString& value) {
  QString out = value;
  out.remove(QRegularExpression(QStringLiteral("\\s+")));
  return out.toLower();
}

std::optional<QString> sheet_value(const QString& sheet, const QString& selector, const QString& property) {
  std::optional<QString> found;
  const QString wanted = simplified_selector(selector);
  int at = 0;
  while (true) {
    const int open = sheet.indexOf(QLatin1Char('{'), at);
    if (open < 0) break;
    const int close = sheet.indexOf(QLatin1Char('}'), open);
    if (close < 0) break;
    const QString selectors = sheet.mid(at, open - at);
    const QString body = sheet.mid(open + 1, close - open - 1);
    at = close + 1;
    bool names_it = false;
    for (const QString& s : selectors.split(QLatin1Char(',')))
      if (simplified_selector(s) == wanted) names_it = true;
    if (!names_it) continue;
    for (const QString& declaration : split_outside_parens(body, QLatin1Char(';'))) {
      const int colon = declaration.indexOf(QLatin1Char(':'));
      if (colon < 0) continue;
      // Later matches overwrite earlier ones, so the last declaration wins. Only the first colon
      // separates name from value, so a URL keeps its own colons.
      if (declaration.left(colon).trimmed() == property) found = normalised_value(declaration.mid(colon + 1));
    }
  }
  return found;
}

}  // namespace testutil
