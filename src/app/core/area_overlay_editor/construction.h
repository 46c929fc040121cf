// How the editor's constructor reads its arguments.
#pragma once

#include <QString>

#include "app/core/settings.h"

namespace editor_state {

// max(1, whole-number value); 3 when the value is empty (null, false, 0, "")
// or cannot be read as a number. Fractions are cut toward zero, a text is read
// as a whole decimal number, there is no upper limit.
int coerce_line_width(const Json& line_width);

// The scale factor of a frozen background: 1.0 when zero, negative or not finite.
double coerce_background_dpr(double dpr);

// `value`, or `fallback` when it is empty.
QString text_or(const QString& value, const QString& fallback);

}  // namespace editor_state
