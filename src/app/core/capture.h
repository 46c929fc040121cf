// Region grab, cursor image and the frame-grabbing thread.
#pragma once

#include "app/core/capture/cursor_image.h"
#include "app/core/capture/record_thread.h"
#include "app/core/capture/region_grab.h"
