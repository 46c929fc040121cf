// The modal settings dialog (see settings_window/).
#pragma once

#include "app/core/settings_window/autostart.h"
#include "app/core/settings_window/settings_dialog.h"
#include "app/core/settings_window/settings_values.h"
#include "app/core/settings_window/style_sheets.h"
