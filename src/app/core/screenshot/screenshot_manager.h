// Runs a screenshot from the request to the editor; stands in for the main
// window towards the editor (`main_app`).
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/editor_host.h"
#include "app/core/bbox.h"
#include "app/core/capture/region_grab.h"
#include "app/core/screenshot/screen_layout.h"
#include "app/core/screenshot/screen_tiles.h"
#include "app/core/settings.h"

class QScreen;
class QWidget;
class ScreenCaptureMainWindow;

class ScreenshotManager : public EditorHost {
 public:
  // Replaceable steps of the road; empty members take the real ones.
  using EditorFactory = std::function<AreaOverlayEditorQt*(QWidget* parent, const std::optional<QImage>& image,
                                                           const std::optional<BBox>& bbox,
                                                           const QString& save_dir, AreaOverlayEditorOptions)>;
  using AreaSelect = std::function<std::optional<BBox>()>;
  using Grab = std::function<GrabResult(const BBox&)>;
  using Clock = std::function<QDateTime()>;
  using CriticalBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

  explicit ScreenshotManager(ScreenCaptureMainWindow* parent = nullptr, SettingsManager* settings = nullptr);
  ~ScreenshotManager() override;
  ScreenshotManager(const ScreenshotManager&) = delete;
  ScreenshotManager& operator=(const ScreenshotManager&) = delete;

  // Entry of every screenshot request; nullopt: decided by the main window's visibility.
  void capture_area_screenshot(std::optional<bool> show_window_after = std::nullopt);
  // The deferred step of a request: freezes the screens and opens the editor
  // in selection mode; the fallback road when that fails.
  void _start_inline_editor(bool show_window_after = true);

  // Fallback road: area selector, live grab, editor on the picture.
  void _select_area_for_screenshot(bool show_window_after = true);
  void _capture_and_edit(const BBox& logical_bbox, bool show_window_after);
  void _process_captured_image(const QImage& img, const BBox& bbox, bool show_window_after);
  void _handle_capture_error(const QString& message, bool show_window_after);
  // Writes the picture as a new PNG in the screenshot folder; reports success
  // in the status text and a failure in an error box.
  void save_screenshot(const QImage& img);

  // Screen model and freezing.
  void refresh_screen_layout();
  QScreen* _get_screen_under_cursor() const;
  std::optional<ScreenTileList> _grab_screen_tiles() const;
  std::optional<ScreenTileList> _grab_single_screen_tiles(QScreen* screen) const;

  // Services to the editor.
  void update_status(const QString& message) override;
  void update_editor_settings(const QString& tool, int line_width, const QString& color) override;
  void show() override;
  void raise() override;
  void raise_() { raise(); }
  void activateWindow() override;
  bool isVisible() const override;

  // Closes the editor opened last and forgets it.
  void cleanup();

  // "screenshot_<stamp>.png", or with "_<counter>" before ".png" for counter >= 1.
  static QString _screenshot_file_name(const QString& stamp, int counter);

  ScreenCaptureMainWindow* parent = nullptr;
  SettingsManager* settings = nullptr;
  // Never points at a destroyed editor.
  QPointer<AreaOverlayEditorQt> editor_window;
  std::optional<ScreenTileList> _frozen_screen_tiles;
  ScreenLayout _screen_layout;

  EditorFactory editor_factory;
  AreaSelect area_select;
  Grab grab;
  Clock clock;
  CriticalBox critical_box;
  // Called with the chosen path just before the file is created (tests).
  std::function<void(const QString&)> _before_create;

  // True while this manager's area selector runs its local loop.
  bool selector_open() const { return _selector_open; }
  // True from a request until its editor has closed (or its road has ended):
  // further requests are refused meanwhile.
  bool busy() const;

 private:
  // The editor's options from the stored tool, width, colour and arrow style.
  AreaOverlayEditorOptions _editor_options(bool show_window_after);
  QString _screenshot_dir() const;
  AreaOverlayEditorQt* _make_editor(const std::optional<QImage>& image, const std::optional<BBox>& bbox,
                                    const QString& save_dir, AreaOverlayEditorOptions options);
  void _remember_editor(AreaOverlayEditorQt* editor);
  std::optional<BBox> _run_area_selector();
  // Closes an editor without letting it report to the main window, and forgets it.
  void _discard_editor(AreaOverlayEditorQt* editor);

  bool _selector_open = false;
  bool _fallback_running = false;  // the fallback road runs, its selector included
  bool _request_pending = false;  // a request waits for its deferred editor start
  const QObject* _remembered_editor = nullptr;  // identity of the editor remembered last
  QObject guard_;  // context of the deferred steps and connections: they die with the manager
};
