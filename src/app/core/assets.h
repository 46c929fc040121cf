// Icons shipped in the "Assets" folder beside the executable.
#pragma once

#include <QString>

// Absolute, normalised path of the assets folder (program folder + "Assets"),
// computed once, independent of the working folder.
const QString& assets_dir();

// assets_dir() joined with `filename`. Touches no disk: callers check existence.
QString asset_path(const QString& filename);

// The application icon "icon.ico", directly beside the executable.
QString app_icon_path();
