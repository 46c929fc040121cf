// The screen model, frozen screens and the screenshot manager.
#pragma once

#if __has_include("app/core/screenshot/screen_layout.h")
#include "app/core/screenshot/screen_layout.h"
#endif
#if __has_include("app/core/screenshot/screen_tiles.h")
#include "app/core/screenshot/screen_tiles.h"
#endif
#if __has_include("app/core/screenshot/screenshot_manager.h")
#include "app/core/screenshot/screenshot_manager.h"
#endif
