// The settings dialog's two complete style sheets, dark and light.
#pragma once

#include <QString>

// The sheet for a resolved theme: "dark" gives the dark sheet, anything else the light one.
QString settings_style_sheet(bool dark);
