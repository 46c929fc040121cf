// Pure rules behind the settings dialog's values.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/settings.h"

// The keyboard combinations the dialog offers, in their order.
const QStringList& hotkey_choices();

// The index of the choice with the same keys as `stored` (read as the trigger
// reads it), or nullopt when none matches or `stored` is no usable combination.
std::optional<int> hotkey_choice_index(const Json& stored, const QStringList& choices = hotkey_choices());

// A stored flag compared with a box's state: a boolean directly, a number as
// 1 (on) or 0 (off); any other value never equals.
bool flag_equals(const Json& stored, bool on);

// What a save folder text is stored as: the default folder when it is empty
// after trimming, the text itself when it is an absolute path, nullopt
// (refused) when it is relative.
std::optional<QString> save_folder_to_store(const QString& text, const QString& default_dir);

// A colour text as a style sheet may carry it: QColor's #rrggbb name, or
// `fallback`'s when the text names no colour.
QString sheet_color(const QString& text, const QString& fallback = QStringLiteral("#FFEB3B"));
