// One sampler of the left mouse button for every reader on the UI thread.
// The system clears its "pressed since" bit on every query, whoever asks, so
// readers that queried on their own would take presses from each other; here
// each query's press is kept for every reader until that reader looks.
#pragma once

#include "app/platform/mouse_buttons.h"

namespace buttons {

enum class Reader { mouse_chord, click_highlights, count };

// Queries the left button once. `pressed_since` is true when a press was
// seen (by this query, or by any reader's since `reader` last looked).
platform::LeftButtonState sample_left(Reader reader);

// Forgets the presses `reader` has not looked at yet (a reader starting anew).
void catch_up(Reader reader);

}  // namespace buttons
