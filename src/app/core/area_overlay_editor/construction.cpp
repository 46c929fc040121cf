/*
 * Builds the editor widget from its arguments and takes it down again. The constructor copies the
 * options into members, passing loosely typed or possibly empty ones through the editor_state
 * helpers, and then settles between two starts: editing a given picture, or waiting for an area to
 * be selected with no picture yet. Building the interface and recording the first history entry
 * come last, after those members have their values. The destructor disconnects an open text box
 * before the base class goes.
 */
#include "app/core/area_overlay_editor/construction.h"

#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/imaging_backend.h"
#include "app/core/area_overlay_editor/inline_text_edit.h"

namespace editor_state {

namespace {

// Clamps before the cast, because converting a floating value outside int's range is undefined.
// NaN would pass through the clamp, so the caller has to keep it out, as coerce_line_width does
// with its isfinite test.
int clamp_to_int(long double v) {
  constexpr long double lo = std::numeric_limits<int>::min();
  constexpr long double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(v, lo, hi));
}

// Whole decimal number with optional surrounding white space and sign.
std::optional<long double> parse_whole_number(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  std::string s = text.substr(first, last - first + 1);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  // A lone sign leaves nothing after the erase and is refused here, as are "12.5" and "1e3", which
  // hold more than digits.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long double v = 0;
  // The running value saturates at 1e30, so even hundreds of digits stay finite and clamp_to_int
  // can bring them down to the largest int.
  for (char c : s) v = std::min<long double>(v * 10 + (c - '0'), 1e30L);
  return negative ? -v : v;
}

}  // namespace

int coerce_line_width(const Json& line_width) {
  constexpr int kDefault = 3;
  if (!is_on(line_width)) return kDefault;
  std::optional<long double> value;
  switch (line_width.type()) {
    case Json::value_t::boolean:
      value = 1;
      break;
    case Json::value_t::number_integer:
      value = static_cast<long double>(line_width.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      value = static_cast<long double>(line_width.get<uint64_t>());
      break;
    case Json::value_t::number_float: {
      const double d = line_width.get<double>();
      // 2.9 becomes 2, while NaN and infinity leave the value unset and so end as the default 3.
      if (std::isfinite(d)) value = std::trunc(static_cast<long double>(d));
      break;
    }
    case Json::value_t::string:
      value = parse_whole_number(line_width.get_ref<const std::string&>());
      break;
    default:
      break;
  }
  if (!value) return kDefault;
  // A readable number that is too small becomes 1, not the default: "-7" gives 1, whereas "wide"
  // gives 3.
  return std::max(1, clamp_to_int(*value));
}

double coerce_background_dpr(double dpr) {
  // The finite test is needed beside the comparison because NaN <= 0.0 is false.
  if (!std::isfinite(dpr) || dpr <= 0.0) return 1.0;
  return dpr;
}

QString text_or(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

}  // namespace editor_state

AreaOverlayEditorQt::AreaOverlayEditorQt(QWidget* parent, const std::optional<QImage>& image_arg,
                                         const std::optional<Bbox>& bbox_arg, const QString& save_dir_arg,
                                         Options options)
    : QWidget(parent) {
  // close() also deletes the widget, so an editor must be created on the heap and not be used
  // after it has closed.
  setAttribute(Qt::WA_DeleteOnClose);

  main_app = options.main_app;
  save_dir = save_dir_arg;
  show_window_after = options.show_window_after;
  selection_only = options.selection_only;
  on_area_selected = std::move(options.on_area_selected);
  overlay_mode = editor_state::text_or(options.overlay_mode, QStringLiteral("screenshot"));
  background_pixmap.reset();
  selection_background_pixmap = std::move(options.selection_background_pixmap);
  selection_background_image = std::move(options.selection_background_image);
  selection_background_dpr = editor_state::coerce_background_dpr(options.selection_background_dpr);
  selection_screen_tiles = std::move(options.selection_screen_tiles);
  selection_allowed_rect = options.selection_allowed_rect;
  _selection_bg_scaled.reset();
  _selection_bg_scaled_size.reset();

  // Editing needs both a picture and its area; when either is missing the editor starts with a
  // selection even if the caller did not ask for one.
  selection_mode = options.start_with_selection || !image_arg.has_value() || !bbox_arg.has_value();
  if (!selection_mode) {
    if (image_arg->isNull()) throw std::invalid_argument("the editor needs a picture with pixels");
    // Two deep copies, independent of the caller's buffer: compose_final_image() exports from
    // original_image, while _refresh_background_pixmap() shows image.
    original_image = image_arg->copy();
    image = image_arg->copy();
    if (original_image->isNull() || image->isNull()) throw std::invalid_argument("the picture cannot be copied");
    bbox = *bbox_arg;
    display_width = image->width();
    display_height = image->height();
  } else {
    original_image.reset();
    image.reset();
    bbox = {0, 0, 0, 0};
    display_width = 1;
    display_height = 1;
  }
  editor_fullscreen = !selection_mode && !selection_only;

  current_tool = editor_state::text_or(options.last_tool, QStringLiteral("arrow"));
  if (current_tool == QStringLiteral("blur")) editor_imaging::preload_imaging_backend();
  current_color = QColor::fromString(options.color);
  if (!current_color.isValid()) current_color = QColor(Qt::red);  // a stored text that is no colour
  line_width = editor_state::coerce_line_width(options.line_width);
  arrow_style = editor_state::text_or(options.arrow_style, QStringLiteral("Обычная"));
  number_counter = 1;
  blur_radius = 20;
  blur_feather = 8;

  is_resizing = false;
  resize_preview_rect.reset();

  init_ui();
  // undo() needs at least two entries, so the first change can be undone only because this
  // starting state is recorded.
  save_state();
}

AreaOverlayEditorQt::~AreaOverlayEditorQt() {
  // The base destructor hides the window, which takes the focus from an open
  // text box; its callbacks must not reach this half-destroyed editor.
  if (text_input_widget) {
    text_input_widget->_finish_cb = nullptr;
    text_input_widget->_cancel_cb = nullptr;
  }
}
