// The recording frame: a frameless, stay-on-top window over the screen that
// holds the recording area, out of screen captures, with its start, stop,
// close and click-colour controls. Window coordinates are logical pixels with
// the origin at the window's top-left corner; `capture_area` is global.
#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/bbox.h"
#include "app/core/centered_close_button.h"
#include "app/core/resize_handles.h"

class SettingsManager;

// The click-colour button: the styled button with a disc of the current colour.
class ClickColorButton : public QPushButton {
  Q_OBJECT
 public:
  explicit ClickColorButton(std::function<QString()> get_color, QWidget* parent = nullptr)
      : QPushButton(parent), _get_color(std::move(get_color)) {}

  std::function<QString()> _get_color;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// How the click colour is asked for. Tests put their own in place.
struct ClickColorDialogs {
  // The program's colour picker, modal: the accepted colour, or nullopt when
  // the user rejected it. Throws when the dialog cannot be made or shown.
  std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)> picker;
  // The platform's standard dialog: an invalid colour when cancelled.
  std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> standard;

  static ClickColorDialogs defaults();
};

class AreaRecordOverlayQt : public QWidget {
  Q_OBJECT

 public:
  // Shows the frame around `capture_area` (x1 < x2, y1 < y2) at once.
  explicit AreaRecordOverlayQt(const BBox& capture_area, SettingsManager* settings = nullptr);
  ~AreaRecordOverlayQt() override;

  // --- state -------------------------------------------------------------
  BBox capture_area;
  SettingsManager* settings = nullptr;
  int area_width = 0;   // the area's size, not the window's
  int area_height = 0;
  int offset_x = 0;     // the area's top-left corner in window coordinates
  int offset_y = 0;
  int top_pad = 30;
  QRect canvas_geometry;
  ResizeHandlesManager resize_handles;
  bool is_resizing = false;
  std::optional<QRect> resize_preview_rect;
  bool dragging = false;
  QPoint drag_offset;
  QPoint _drag_start_offset;
  bool is_recording_mode = false;
  // Seconds on the monotonic clock of `_now`, or none before recording.
  std::optional<double> recording_start_time;
  double recording_duration = 0.0;
  int _max_width = 0;
  int _max_height = 0;
  std::optional<QCursor> _custom_cursor;
  bool _cursor_in_capture_area = false;
  int countdown_value = 0;
  bool _hidden_for_capture = false;
  bool _controls_compact = false;
  // Where the last layout of the controls put the colour button (none before the first).
  std::optional<QPoint> _color_btn_place;
  // True while the area is cut out of the window, the way the frame stays out
  // of captures where the system cannot exclude it.
  bool _uses_capture_mask = false;
  // Whether a compositing manager shows the translucent pixels, asked when the
  // frame opens and again on every repaint tick. Without one the window's
  // shape is only what it paints, and the controls take their dark look,
  // readable on the black behind them.
  bool _composited = true;

  QTimer* animation_timer = nullptr;
  QTimer* duration_timer = nullptr;
  QTimer* countdown_timer = nullptr;

  // --- controls (null when not built) --------------------------------------
  int bottom_margin = 6;
  QPointer<QWidget> bottom_panel;
  QPointer<QPushButton> start_btn;
  QPointer<QPushButton> stop_btn;
  QPointer<CenteredCloseButton> close_btn;
  QPointer<ClickColorButton> click_color_btn;

  ClickColorDialogs click_color_dialogs = ClickColorDialogs::defaults();
  // Monotonic seconds; tests may put a clock of their own in place.
  std::function<double()> _now;

  // --- recording mode, start and closing ------------------------------------
  void set_recording_mode(bool enabled);
  void _on_start_clicked();
  void _create_custom_cursor();
  void _restore_cursor();
  void start_countdown(double seconds = 3);
  void _on_countdown_tick();
  std::pair<int, int> get_max_recording_size() const { return {_max_width, _max_height}; }
  void set_hidden_for_capture(bool hidden);

  // --- exclusion from capture -----------------------------------------------
  void _apply_exclude_from_capture();
  // Cuts the area out of the window when the frame relies on the mask; without
  // a compositing manager keeps the window to what it paints.
  void _update_capture_mask();
  // What the frame paints, as a region: the frame line or the preview's, the
  // label, the handles, the size label and the shown buttons (no shade).
  QRegion _painted_shape() const;
  // The shown buttons' rounded boxes: kept in the window also where they lie over the area.
  QRegion _controls_shape() const;
  // Asks whether a compositing manager runs and, on a change, takes the other
  // road: the window's shape, the controls' look and a full repaint.
  void _follow_compositing();

  // --- painting --------------------------------------------------------------
  void update_animation();
  void _update_duration();
  void draw_info_text(QPainter& painter, const QRect& display_rect, int top_y, int label_height,
                      const QFont& font) const;
  void draw_drag_text(QPainter& painter, const QRect& display_rect, std::optional<int> top_y = std::nullopt,
                      std::optional<int> label_height = std::nullopt,
                      std::optional<QFont> font = std::nullopt) const;
  void draw_countdown(QPainter& painter, const QRect& display_rect) const;
  void draw_area_info(QPainter& painter) const;
  // The rectangle the periodic ticks repaint: the label row above the shown area.
  QRect _label_row_rect() const;
  // The label row's height, and the boxes of the drag label, the info label
  // and the size label for the shown area (or preview) `display_rect`.
  static int label_row_height();
  QRect _drag_label_box(const QRect& display_rect, int top_y, int label_height,
                        std::optional<QFont> font = std::nullopt) const;
  QRect _info_label_box(const QRect& display_rect, int top_y, int label_height,
                        std::optional<QFont> font = std::nullopt) const;
  QString _info_label_text() const;
  // The info label's size at its widest: the controls keep clear of it while
  // the running time grows up to 99:59:59.
  QSize _info_label_room() const;
  static QRect _size_label_box(const QRect& display_rect);
  // Without a compositing manager each handle's arc lies on a dark knob that
  // also holds its hit square (the window takes the pointer only where it paints).
  static QRect _handle_knob_box(const QRect& handle_rect);
  static constexpr qreal kHandleKnobRadius = 5;

  // --- controls --------------------------------------------------------------
  bool _is_dark_theme() const;
  // The controls' look: dark with a dark palette, and wherever no compositing manager runs.
  bool _dark_controls() const { return _is_dark_theme() || !_composited; }
  QString _primary_action_style() const;
  QString _danger_action_style() const;
  QString _icon_danger_style() const;
  QString _color_picker_btn_style(const QString& color) const;
  void _init_close_button();
  void _init_stop_panel();
  void _init_click_color_button();
  void _resize_for_panel();
  void _position_click_color_btn();
  void _update_click_button_visibility();
  void _hide_controls();
  void _show_controls();
  void _set_controls_compact(bool compact);

  // --- click colour ------------------------------------------------------------
  QString _current_click_color() const;
  void _update_click_color_btn();
  void _pick_click_color();

  // --- area drag, resize and geometry ------------------------------------------------
  QRect area_rect() const { return QRect(offset_x, offset_y, area_width, area_height); }
  bool _has_preview() const;
  bool _is_in_drag_area(const QPoint& pos) const;
  bool _over_interactive(const QPoint& pos) const;
  void _apply_resize(const QRect& new_rect);
  void update_capture_area(const BBox& new_area);
  QRect _get_canvas_geometry(const BBox& area) const;
  void _ensure_window_contains_rect(QRect& rect);
  // capture_area from the window's position and the area's offset and size.
  void _sync_capture_area();

 signals:
  void start_requested();
  void stop_requested();
  void countdown_finished();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void _set_pointer(const QCursor& cursor);
};
