// The editor's ways out with the picture: the finished image, the PNG file in
// the screenshot folder and the clipboard bitmap.
#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"
#include "app/core/area_overlay_editor/clipboard_dib.h"
#include "app/core/area_overlay_editor/composition.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/dialog_look.h"
#include "app/core/screenshot_file.h"
#include "app/platform/clipboard.h"

namespace {

const QString kErrorTitle = QStringLiteral("Ошибка");

// An exception can carry an empty text, for example when the clipboard call fails without filling
// in its error, so the dialog falls back to a general wording.
QString describe(const std::exception& e) {
  const QString text = QString::fromUtf8(e.what());
  return text.isEmpty() ? QStringLiteral("неизвестная ошибка") : text;
}

// A report to the main window never stops the operation.
void report(EditorHost* host, const QString& text) {
  if (!host) return;
  try {
    host->update_status(text);
  } catch (...) {
  }
}

// Copies an RGB888 picture into `img` at `at` (the rectangle lies inside `img`).
void paste(QImage& img, const QImage& patch, QPoint at) {
  // Copies row by row through scanLine(), since rows are padded: 5 pixels take 15 bytes but occupy
  // 16. Only the patch's own bytes are written, which leaves the neighbouring pixels and the
  // padding alone.
  if (img.format() == QImage::Format_RGB888 && patch.format() == QImage::Format_RGB888) {
    const size_t row_bytes = static_cast<size_t>(patch.width()) * 3;
    for (int y = 0; y < patch.height(); ++y)
      std::memcpy(img.scanLine(at.y() + y) + static_cast<size_t>(at.x()) * 3, patch.constScanLine(y), row_bytes);
    return;
  }
  QPainter p(&img);
  if (!p.isActive()) throw std::runtime_error("cannot paste the blurred region");
  // Source mode replaces the pixels under the patch instead of blending with them.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(at, patch);
}

}  // namespace

// Blurs what `img` already shows, including earlier changes to it. Using one picture as source and
// target works because the region is copied out before anything is pasted back.
QImage& AreaOverlayEditorQt::apply_blur_to_image(QImage& img, const AnnotationItem& blur_item) {
  return apply_blur_to_image(img, blur_item, img);
}

QImage& AreaOverlayEditorQt::apply_blur_to_image(QImage& img, const AnnotationItem& blur_item, const QImage& source) {
  // The rectangle is worked out in the pixels of `img` but cut from `source`, so both must share
  // one pixel grid.
  if (source.size() != img.size()) throw std::invalid_argument("the blur's source differs in size");
  const editor_compose::ImagePlacement at{offset_x, offset_y, display_width, display_height};
  const std::optional<QRect> rect = editor_compose::blur_rect_in_image(blur_item, at, img.size());
  if (!rect) return img;
  const double scale = editor_compose::blur_scale(at, img.size());

  const QImage region = to_rgb_image(source.copy(*rect));
  if (region.size() != rect->size()) throw std::runtime_error("cannot crop the blurred region");
  // The radius is kept in display units and scaled to the picture's pixels: 20 at a scale of 1.5
  // becomes 30. An item without its own radius uses the editor's current one.
  const int radius = editor_blur::round_half_even(blur_item.radius.value_or(blur_radius) * scale);
  // _export_blur, when set, takes the place of the built-in filter. Either result must keep the
  // region's size, or the feathering and the paste would not line up.
  const QImage blurred =
      to_rgb_image(_export_blur ? _export_blur(region, radius) : _blur_image_region(region, radius));
  if (blurred.size() != region.size()) throw std::runtime_error("the blur changed the region's size");
  paste(img, editor_blur::feather_into_region(blurred, region, blur_feather, scale), rect->topLeft());
  return img;
}

// Renders the annotations over original_image, not over the displayed picture. Drawing goes
// through draw_item and blurring through apply_blur_to_image, which reads from the separate
// `source` it is handed. Failures are thrown; save_image() and copy_to_clipboard() turn them into
// a dialog.
QImage AreaOverlayEditorQt::compose_final_image() {
  if (!original_image || original_image->isNull()) throw std::runtime_error("no picture to export");
  const editor_compose::ImagePlacement at{offset_x, offset_y, display_width, display_height};
  return editor_compose::compose(
      *original_image, drawn_items, at, [this](QPainter& p, const AnnotationItem& item) { draw_item(p, item); },
      [this](QImage& img, const QImage& source, const AnnotationItem& item) {
        apply_blur_to_image(img, item, source);
      });
}

void AreaOverlayEditorQt::save_image() {
  QString path;
  try {
    const QImage picture = to_rgb_image(compose_final_image());
    const QString stamp = screenshot_file::stamp(QDateTime::currentDateTime());
    path = screenshot_file::save_png_exclusive(picture, save_dir, stamp);
  } catch (const std::exception& e) {
    dialog_look::critical(this, kErrorTitle, QStringLiteral("Не удалось сохранить изображение: ") + describe(e),
                          _is_dark_theme());
    // The editor stays open after a failure, so the annotations are kept and the user can try
    // again.
    return;
  }
  report(main_app, QStringLiteral("Скриншот сохранён: ") + QFileInfo(path).fileName());
  // Set before close(), so that the flag is already in place while the close is being handled.
  _exit_reported = true;
  close();
}

// Follows the same course as save_image(): compose, hand over, report, close. Every failure
// returns early with the editor still open, so the success text is sent only after the clipboard
// has accepted the block.
void AreaOverlayEditorQt::copy_to_clipboard() {
  try {
    const QImage picture = compose_final_image();
    if (!platform::clipboard_available()) {
      dialog_look::critical(this, kErrorTitle,
                            QStringLiteral("Копирование недоступно: нет доступа к буферу обмена системы."),
                            _is_dark_theme());
      return;
    }
    const std::vector<uint8_t> block = clipboard_dib::build(picture);
    std::string error;
    if (!platform::set_clipboard_dib(block, error)) throw std::runtime_error(error);
  } catch (const std::exception& e) {
    dialog_look::critical(this, kErrorTitle, QStringLiteral("Не удалось скопировать: ") + describe(e), _is_dark_theme());
    return;
  }
  report(main_app, QStringLiteral("Скриншот скопирован в буфер обмена"));
  _exit_reported = true;
  close();
}
