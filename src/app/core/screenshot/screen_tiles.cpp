/*
 * Freezes screens into tiles, each a pixmap in device pixels with its ratio and a preview at
 * logical size. A tile comes from the physical grab when the layout has a monitor rectangle for
 * the screen, otherwise from a toolkit grab whose ratio is worked out from its size. The layout is
 * passed in and must describe the current screens, since the physical grab takes its rectangle and
 * ratio from it. Failures inside the tile functions surface as nullopt or as the next way to grab,
 * not as exceptions to the caller.
 */
#include "app/core/screenshot/screen_tiles.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/core/capture/region_grab.h"
#include "app/platform/platform.h"
#include "app/platform/screen_grab.h"

namespace screenshot {
namespace {

bool has_app() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

double screen_ratio_or_one(const QScreen* screen) {
  const double r = screen ? screen->devicePixelRatio() : 0.0;
  return (r == 0.0 || !std::isfinite(r)) ? 1.0 : r;
}

ScreenTile build_tile(const ScreenLayout& layout, QScreen* screen) {
  // Both callers catch this and return nullopt.
  if (!screen) throw std::runtime_error("no screen");
  ScreenTile tile;
  tile.geom = screen->geometry();
  if (auto phys = _grab_windows_screen_pixmap(layout, screen)) {
    tile.pixmap = phys->first;
    tile.dpr = phys->second;
  } else {
    QPixmap pm =
        capture::toolkit_grab_window(screen, 0, 0, tile.geom.width(), tile.geom.height());
    // The second try passes -1 for the size instead of the screen's own width and height.
    if (pm.isNull()) pm = capture::toolkit_grab_window(screen, 0, 0, -1, -1);
    auto [norm, ratio] = _normalize_screen_pixmap(screen, pm, tile.geom);
    tile.pixmap = norm;
    tile.dpr = ratio;
  }
  tile.preview_pixmap = _build_preview_pixmap(tile.pixmap, tile.geom);
  return tile;
}

}  // namespace

double round_ratio_2dp(double value) {
  if (!std::isfinite(value)) return value;
  // printf rounds the exact binary value correctly, ties to even.
  char buf[64];
  // 1.125 is an exact tie and gives 1.12. Both calls follow the same C locale, so the decimal mark
  // written here is the one strtod reads.
  std::snprintf(buf, sizeof(buf), "%.2f", value);
  return std::strtod(buf, nullptr);
}

QScreen* _get_screen_under_cursor() {
  try {
    if (!has_app()) return nullptr;
    const QPoint pos = QCursor::pos();
    for (QScreen* s : QGuiApplication::screens()) {
      if (s->geometry().contains(pos)) return s;
    }
    // Reached when the pointer lies in no screen's geometry, such as a gap between screens of
    // different heights.
    return QGuiApplication::primaryScreen();
  } catch (...) {
    return nullptr;
  }
}

std::optional<ScreenTileList> _grab_screen_tiles(const ScreenLayout& layout) {
  try {
    if (!has_app()) return std::nullopt;
    ScreenTileList tiles;
    // A throw for one screen leaves the loop and drops the tiles already made.
    for (QScreen* screen : QGuiApplication::screens()) tiles.append(build_tile(layout, screen));
    return tiles;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ScreenTileList> _grab_single_screen_tiles(const ScreenLayout& layout,
                                                        QScreen* screen) {
  try {
    return ScreenTileList{build_tile(layout, screen)};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::pair<QPixmap, double>> _grab_windows_screen_pixmap(const ScreenLayout& layout,
                                                                      QScreen* screen) {
  if (!platform::is_windows()) return std::nullopt;
  try {
    auto it = layout.find(_screen_name_key(screen));
    if (it == layout.end() || !it->second.monitor_rect) return std::nullopt;
    double ratio = it->second.dpr;
    if (ratio == 0.0 || !std::isfinite(ratio)) ratio = screen_ratio_or_one(screen);
    const auto [left, top, right, bottom] = *it->second.monitor_rect;
    auto px = platform::grab_physical_rect(left, top, right - left, bottom - top);
    // The buffer must hold width * height * 3 bytes before the rows are read from it; the product
    // is taken in size_t so that it does not overflow int.
    if (!px || px->channels != 3 || px->width <= 0 || px->height <= 0 ||
        px->data.size() < static_cast<size_t>(px->width) * static_cast<size_t>(px->height) * 3)
      return std::nullopt;
    // Straight into the pixmap's own layout, so the pixmap adopts the pixels.
    QImage img =
        capture::image_from_packed_rows(px->data.data(), px->width, px->height, 3, true);
    px.reset();  // at most one screen's worth beside the pixmap
    auto pm = _image_to_qpixmap(std::move(img));
    if (!pm || pm->isNull()) return std::nullopt;
    // Has to follow _image_to_qpixmap, which sets the ratio to 1.
    pm->setDevicePixelRatio(ratio);
    return std::make_pair(*pm, ratio);
  } catch (...) {
    return std::nullopt;
  }
}

std::pair<QPixmap, double> _normalize_screen_pixmap(QScreen* screen,
                                                    const std::optional<QPixmap>& pixmap,
                                                    const QRect& geometry) {
  if (!pixmap) return {QPixmap(), 1.0};
  QPixmap pm = *pixmap;
  const int gw = std::max(1, geometry.width());
  const int gh = std::max(1, geometry.height());
  double own = pm.devicePixelRatio();
  if (own == 0.0 || !std::isfinite(own)) own = 1.0;
  // A grab 2880 wide for a geometry 1920 wide gives 1.5. A result outside 0.5 to 4.0 is not
  // believed and the screen's own ratio is used; a null pixmap has width 0 and so takes that way
  // too.
  double ratio = std::max(static_cast<double>(pm.width()) / gw, static_cast<double>(pm.height()) / gh);
  if (ratio < 0.5 || ratio > 4.0) ratio = screen_ratio_or_one(screen);
  ratio = round_ratio_2dp(ratio);
  if (ratio <= 0.0) ratio = 1.0;
  // A difference of up to 0.01 counts as rounding, and the pixmap keeps the ratio it came with.
  if (std::fabs(ratio - own) > 0.01) {
    pm.setDevicePixelRatio(ratio);
    return {pm, ratio};
  }
  return {pm, own};
}

QPixmap _build_preview_pixmap(const QPixmap& pixmap, const QRect& geometry) {
  if (pixmap.isNull()) return pixmap;
  try {
    const QSize target = geometry.size();
    const QSizeF logical = pixmap.deviceIndependentSize();
    // 2880 pixels at ratio 1.5 are 1920 logical and pass unchanged; at ratio 2 they are 1440, so
    // the pixmap is rescaled to 1920. The half pixel allows for fractional ratios that do not
    // divide evenly.
    if (std::fabs(logical.width() - target.width()) > 0.5 ||
        std::fabs(logical.height() - target.height()) > 0.5) {
      QPixmap scaled = pixmap.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      // With any other ratio the logical size would no longer equal the target.
      scaled.setDevicePixelRatio(1.0);
      return scaled;
    }
    return pixmap;
  } catch (...) {
    return pixmap;
  }
}

std::optional<QPixmap> _image_to_qpixmap(QImage rgb) {
  try {
    if (rgb.isNull() || rgb.width() <= 0 || rgb.height() <= 0) return std::nullopt;
    // These two formats go on as they are; any other is converted, which drops an alpha channel.
    if (rgb.format() != QImage::Format_RGB888 && rgb.format() != QImage::Format_RGB32)
      rgb = rgb.convertToFormat(QImage::Format_RGB888);
    QPixmap pm = QPixmap::fromImage(std::move(rgb));
    if (pm.isNull()) return std::nullopt;
    pm.setDevicePixelRatio(1.0);
    return pm;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace screenshot
