// Reading single values out of a style sheet text, so that tests can hold a
// sheet against a table of the colours it must give.
#pragma once

#include <QString>
#include <optional>

namespace testutil {

// The value that the last rule naming exactly `selector` (alone or in a
// selector list) gives `property`, with all white space removed and in lower
// case; nullopt when no such rule sets it.
std::optional<QString> sheet_value(const QString& sheet, const QString& selector, const QString& property);

// A value written as the tables write it, in the form sheet_value returns.
QString normalised_value(const QString& value);

}  // namespace testutil
