// Frozen screens: each screen grabbed once at its device resolution with its
// scale factor, plus a preview at its logical size.
#pragma once

#include <QList>
#include <QPixmap>
#include <QRect>
#include <optional>
#include <utility>

#include "app/core/screenshot/screen_layout.h"

#include <QImage>
class QScreen;

struct ScreenTile {
  QPixmap pixmap;          // device pixels; devicePixelRatio() == dpr; null when every grab failed
  QPixmap preview_pixmap;  // logical size of the screen
  QRect geom;              // the screen's geometry, logical
  double dpr = 1.0;
};

using ScreenTileList = QList<ScreenTile>;

namespace screenshot {

// The screen under the pointer, else the primary screen; null without an
// application object.
QScreen* _get_screen_under_cursor();

// One tile per screen in the toolkit's order (empty list without screens);
// nullopt when freezing failed, never a partial list.
std::optional<ScreenTileList> _grab_screen_tiles(const ScreenLayout& layout);
// The one tile of `screen`; nullopt on failure.
std::optional<ScreenTileList> _grab_single_screen_tiles(const ScreenLayout& layout,
                                                        QScreen* screen);

// The monitor grabbed at physical resolution (Windows only), with its ratio.
std::optional<std::pair<QPixmap, double>> _grab_windows_screen_pixmap(const ScreenLayout& layout,
                                                                      QScreen* screen);
// A toolkit grab's ratio matched to its size against the geometry.
std::pair<QPixmap, double> _normalize_screen_pixmap(QScreen* screen,
                                                    const std::optional<QPixmap>& pixmap,
                                                    const QRect& geometry);
// `pixmap` when its logical size is within half a pixel of the geometry's,
// else a nearest-pixel rescale to the logical size with ratio 1.
QPixmap _build_preview_pixmap(const QPixmap& pixmap, const QRect& geometry);
// An RGB image (RGB888 or RGB32, any row stride) to a pixmap with ratio 1;
// nullopt for a null or empty image.
std::optional<QPixmap> _image_to_qpixmap(QImage rgb);

// Rounds to two decimals from the value's exact binary form, ties to even.
double round_ratio_2dp(double value);

}  // namespace screenshot
