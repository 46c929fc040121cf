// Moving pixels between the program's pictures and the toolkit's pixmaps.
//
// A picture is a QImage in Format_RGB888 (Format_ARGB32 where alpha matters).
// Rows are padded to 4 bytes, so code that reads raw bytes must step by
// bytesPerLine(), never by width * 3.
#pragma once

#include <QImage>
#include <QPixmap>

// The picture as 24-bit RGB: RGB888 is copied as is, a picture with alpha is
// flattened onto white through its alpha, anything else (grey, RGB32, ...)
// converted. A null picture stays null.
QImage to_rgb_image(const QImage& picture);

// A pixmap of the picture's pixel size with device pixel ratio 1; a picture
// that cannot be converted gives a white pixmap of its size.
QPixmap rgb_image_to_qpixmap(const QImage& picture);

// The pixmap's device pixels as an RGB888 picture (device pixel ratio 1).
QImage qpixmap_to_rgb_image(const QPixmap& pixmap);

// Device pixel ratio at which a picture of image_w x image_h shows at the
// logical size target_w x target_h (each at least 1): the larger axis ratio,
// never below 1.
double background_dpr(int image_w, int image_h, int target_w, int target_h);
