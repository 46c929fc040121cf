// Linux is not Windows: every Windows-only step of the program is skipped.
#include "app/platform/platform.h"

namespace platform {

bool is_windows() { return false; }

}  // namespace platform
