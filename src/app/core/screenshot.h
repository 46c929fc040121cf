// The screen model, frozen screens and the screenshot manager.
#pragma once

#include "app/core/screenshot/screen_layout.h"
#include "app/core/screenshot/screen_tiles.h"
#include "app/core/screenshot/screenshot_manager.h"
