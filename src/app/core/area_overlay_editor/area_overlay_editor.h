// The annotation editor window: chooses an area over the frozen screens, then
// lets the user annotate, save or copy it. One window per use; it deletes
// itself on close.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/area_overlay_editor/annotation_item.h"
#include "app/core/area_overlay_editor/blur_cache.h"
#include "app/core/area_overlay_editor/canvas_geometry.h"
#include "app/core/area_overlay_editor/editor_host.h"
#include "app/core/bbox.h"
#include "app/core/resize_handles.h"
#include "app/core/settings.h"

// The frozen screens' record comes with the screen-grabbing module.
#include "app/core/screenshot/screen_tiles.h"

class _InlineTextEdit;
class QPainter;
class _ThicknessCombo;
class _ThicknessDelegate;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

// The optional constructor arguments, under their own names. Empty values
// (empty text, zero, null) take the defaults the constructor documents.
struct AreaOverlayEditorOptions {
  using AreaCallback = std::function<void(const BBox&)>;

  EditorHost* main_app = nullptr;
  QString last_tool = QStringLiteral("arrow");
  Json line_width = 3;  // a number or a text holding one, as the settings store it
  QString color = QStringLiteral("red");
  QString arrow_style = QStringLiteral("Обычная");
  bool show_window_after = true;
  bool start_with_selection = false;
  bool selection_only = false;
  AreaCallback on_area_selected;
  QString overlay_mode = QStringLiteral("screenshot");
  std::optional<QPixmap> selection_background_pixmap;
  std::optional<QImage> selection_background_image;
  double selection_background_dpr = 1.0;
  QList<ScreenTile> selection_screen_tiles;
  std::optional<QRect> selection_allowed_rect;
};

class AreaOverlayEditorQt : public QWidget {
  Q_OBJECT
 public:
  // (x1, y1, x2, y2), global logical pixels, x2 and y2 exclusive.
  using Bbox = BBox;
  using AreaCallback = AreaOverlayEditorOptions::AreaCallback;

  using Options = AreaOverlayEditorOptions;

  // Throws std::invalid_argument for a picture that cannot be edited; the
  // window is then never shown.
  AreaOverlayEditorQt(QWidget* parent, const std::optional<QImage>& image, const std::optional<Bbox>& bbox,
                      const QString& save_dir, Options options = {});
  ~AreaOverlayEditorQt() override;

  // Window set-up.
  void init_ui();
  void _init_background_and_panels();
  static bool _is_dark_theme();

  // Canvas geometry.
  QRect _get_virtual_geometry() const;
  std::optional<QRect> _get_screen_geometry_for_bbox(const std::optional<Bbox>& box) const;
  QRect _get_canvas_geometry_for_bbox(const std::optional<Bbox>& box) const;

  // Background pixmap at the area's logical size.
  void _refresh_background_pixmap(int target_w, int target_h);

  // Painting.
  // Drawing surface (surface.cpp): the image rectangle (at least 1 x 1,
  // inclusive right/bottom), clamping into it, the start of a drawing, the
  // selection background prepared for the window size, the frozen-picture test.
  QRect _get_image_rect() const;
  QPoint _clamp_point_to_image(const QPoint& point) const;
  bool _tool_supports_drag_entry() const;
  void _begin_drawing_at(const QPoint& point);
  std::optional<QPixmap> _get_selection_background_pixmap();
  bool _can_capture_from_frozen_background() const;
  // What a selection overlay repaint must cover when the selection changes
  // from `before` to `after`: both frames and both size labels (painting.cpp).
  QRegion selection_overlay_damage(const std::optional<QRect>& before, const std::optional<QRect>& after) const;
  // One annotation on any painter in window coordinates: the window, or an
  // exported picture under its own transform (item_drawing.cpp). Line-like
  // kinds leave their stroke pen set; callers bracket with save/restore.
  void draw_item(QPainter& painter, const AnnotationItem& item);
  void draw_arrow_head(QPainter& painter, const QPoint& start, const QPoint& end, int width, const QColor& color,
                       const QString& style_name) const;
  // Placeholder while dragged, else the cached blurred copy (blur_view.cpp).
  void draw_blur_item(QPainter& painter, const AnnotationItem& blur_item);
  void _paint_selection_overlay(QPainter& painter);
  QList<std::pair<QRect, QPixmap>> _selection_tile_targets() const;
  // Draws the frozen screens (tiles, else the frozen background) over the
  // window; false when there is none.
  bool _draw_frozen_screens(QPainter& painter, const std::optional<QPixmap>& frozen) const;
  bool _selection_background_covers_window();
  void _paint_editor_view(QPainter& painter);

  // Panels (built on the first event-loop turn after construction).
  void create_panels();

  // Panels and controls: tools panel, copy/save panel, close button and the
  // undo/clear group; their look, icons, placement, visibility and fade-in.
  void _release_panels();  // schedules all four panels for deletion and forgets them
  void hide_panels();
  void show_panels();
  void _fade_in_to(double target_opacity);
  void _show_panels_deferred(int delay_ms = 90);
  void set_tool(const QString& tool_id);
  void update_active_tool_button();
  void on_width_index_changed(int index);
  void choose_color();
  void update_color_button();
  void _update_width_icons();
  void _update_numbers_tool_icon();
  void position_panels();
  void sync_tools_heights();
  void _set_right_controls_compact(bool compact);
  void _report_editor_settings();
  // The rectangle the controls go around, or none while there is nothing to place them by.
  std::optional<QRect> _panel_anchor() const;
  QPushButton* tool_button(const QString& tool_id) const;

  // Runs the colour dialog from `initial`: the chosen colour, or none when it
  // was cancelled. Empty: the program's ColorPickerDialog.
  using ColorChooser = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
  ColorChooser color_chooser;

  QList<std::pair<QString, QPointer<QPushButton>>> tool_buttons;  // in the panel's order
  std::optional<QSize> _tool_icon_size;
  QPointer<QPushButton> color_btn;
  QPointer<_ThicknessCombo> width_combo;
  QPointer<_ThicknessDelegate> width_delegate;  // owned by its combo
  QPointer<QVBoxLayout> save_panel_layout;
  QPointer<QVBoxLayout> undo_clear_layout;
  QString _tool_btn_style;
  QString _tool_btn_active_style;
  QString _glass_border;
  QString _glass_border_hover;
  std::optional<bool> _right_controls_compact;
  std::shared_ptr<QPropertyAnimation> _fade_in_anim;

  // Undo history.
  void save_state();
  void update_action_buttons_visibility();

  // Pointer input, the selection, the edited image, text entry, window growth
  // and the area resize (interaction_rules.h holds their arithmetic).

  bool _event_in_panel(const QPoint& pos) const;
  QRect _drag_area_rect() const;
  bool _is_in_drag_area(const QPoint& pos) const;
  void _update_selection_rect();
  QPoint _clamp_global_point(const QPoint& point) const;
  std::optional<Bbox> _get_selection_bbox() const;

  void _capture_selected_area(const Bbox& box);
  std::optional<QImage> _capture_from_frozen_tiles(const Bbox& box) const;
  void _set_geometry_for_bbox(int bbox_width, int bbox_height, int x1, int y1);

  void _start_text_input(const QPoint& click_pos);
  void _update_text_input_size();
  void _finish_text_input();
  void _cancel_text_input();

  void _ensure_window_contains_rect(const QRect& rect);
  void _shift_all_content(int dx, int dy);
  void _resize_image_area(const QRect& new_rect);
  void _capture_resized_area(int global_x, int global_y, int global_width, int global_height);
  static void _convert_item_to_global(AnnotationItem& item, const QPoint& window_pos);
  static void _convert_item_to_local(AnnotationItem& item, const QPoint& window_pos);

  // Lets pending events run; false when the window was closed meanwhile, and
  // the caller must then return without touching the editor again.
  bool _process_events_still_open();

  // The live grab of an area (the region grab's image); tests put a fake here.
  std::function<QImage(const Bbox&)> _grab_area;

  bool _dragging_window = false;
  std::optional<QPoint> _drag_start_pos;
  std::optional<QPoint> _drag_start_offset;
  // How far the window content has moved since the editor opened; history
  // entries keep the value of their save so an undo puts items back in place.
  QPoint _content_shift;
  bool _close_seen = false;
  // A save or copy reported its outcome; closing keeps that status text.
  bool _exit_reported = false;
  bool _capturing = false;
  bool _growing = false;
  QObject* _close_watch = nullptr;

  // Document operations behind the editor's buttons.
  void undo();
  void clear_all();
  // Export.
  void save_image();
  void copy_to_clipboard();

  // Region blur shared by the view and the export (blur.cpp). `radius` is in
  // the region's pixels; 0 stands for `blur_radius`. Throws on failure.
  QImage _blur_image_region(const QImage& region, int radius) const;

  // Export (export.cpp): the finished picture at the captured image's pixel
  // size, every item burnt in in z-order; a failing blur or painting throws,
  // so nothing half-hidden is ever saved or copied.
  QImage compose_final_image();
  // Blurs the blur item's rectangle of `img` in place and returns `img`;
  // throws on failure, leaving `img` as it was.
  QImage& apply_blur_to_image(QImage& img, const AnnotationItem& blur_item);
  // The same with the region taken from `source` (img's size), as the view
  // blurs the bare picture whatever lies over it.
  QImage& apply_blur_to_image(QImage& img, const AnnotationItem& blur_item, const QImage& source);
  // Tests: when set, stands in for the region blur of the export.
  std::function<QImage(const QImage& region, int radius)> _export_blur;

  // State. Window coordinates are relative to the editor's top-left corner.
  EditorHost* main_app = nullptr;
  QString save_dir;
  bool show_window_after = true;
  bool selection_only = false;
  AreaCallback on_area_selected;
  QString overlay_mode;
  std::optional<QPixmap> background_pixmap;
  std::optional<QPixmap> selection_background_pixmap;
  std::optional<QImage> selection_background_image;
  double selection_background_dpr = 1.0;
  QList<ScreenTile> selection_screen_tiles;  // the frozen screens, in the toolkit's order
  std::optional<QRect> selection_allowed_rect;
  std::optional<QPixmap> _selection_bg_scaled;
  std::optional<QSize> _selection_bg_scaled_size;

  bool selection_mode = true;
  std::optional<QImage> original_image;
  std::optional<QImage> image;
  Bbox bbox{0, 0, 0, 0};
  int display_width = 1;
  int display_height = 1;
  bool editor_fullscreen = false;

  QString current_tool;
  QColor current_color;
  int line_width = 3;
  QString arrow_style;
  int number_counter = 1;
  int blur_radius = 20;
  int blur_feather = 8;

  ResizeHandlesManager resize_handles;  // the eight handles around the picture
  bool is_resizing = false;
  std::optional<QRect> resize_preview_rect;

  bool drawing = false;
  std::optional<QPoint> start_point;
  std::optional<QPoint> current_point;
  std::optional<AnnotationItem> temp_item;
  QList<QPoint> pen_points;

  std::optional<QRect> selection_rect;
  std::optional<QPoint> selection_start;
  std::optional<QPoint> selection_current;
  std::optional<QPoint> selection_start_global;
  std::optional<QPoint> selection_current_global;
  bool selection_finalized = false;
  // Whether a compositing manager shows what lies behind the translucent
  // window, asked when the window is set up. Without one the editor view
  // paints the frozen screens under its outside dimming.
  bool _composited = true;
  bool selection_active = false;

  QList<AnnotationItem> drawn_items;
  QList<HistoryEntry> history;

  std::optional<double> _transition_prev_opacity;
  bool _transition_hide_requested = false;
  bool _transition_defer_hide = false;

  BlurCache blur_cache;

  bool text_editing = false;
  QPointer<_InlineTextEdit> text_input_widget;
  std::optional<QPoint> _text_input_click_pos;
  std::optional<int> _text_input_font_size;
  int _text_input_padding = 8;
  bool _finishing_text_input = false;

  QPointer<QWidget> tools_panel;
  QPointer<QWidget> save_panel;
  QPointer<QWidget> close_btn;
  // The undo/clear group, made with the panels.
  QPointer<QWidget> undo_clear_container;
  QPointer<QWidget> undo_btn;
  QPointer<QWidget> clear_btn;

  int offset_x = 0;
  int offset_y = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Escape closes the window.
  void keyPressEvent(QKeyEvent* event) override;
  // Reports "Готов к работе" (unless a save or copy has just reported) and
  // brings the main window back when asked to.
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
