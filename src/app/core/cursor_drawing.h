// The ring-shaped mouse pointer shown over the recording area.
#pragma once

class QPainter;

// Draws a white ring with black edges (radius 20) and a red dot with a white rim
// (radius 3) centred on (center_x, center_y). Uses the caller's render hints and
// leaves the painter with a white 1-pixel pen and a solid red brush.
void draw_cursor_circle(QPainter& painter, int center_x, int center_y);
