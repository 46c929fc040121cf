// A translucent window over the whole virtual desktop that lets the user drag
// one rectangle with the left button and hands it back in global logical pixels.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "app/core/bbox.h"

class AreaSelectorQt : public QWidget {
  Q_OBJECT

 public:
  // Shows, raises and activates the window at once. It deletes itself on close.
  AreaSelectorQt();

  // Covers the bounding rectangle of all screens.
  void setup_multi_screen();
  // Waits (sleeping between events) until the window is closed and returns the
  // accepted area, or nullopt when the choice was cancelled (also when the
  // application quits meanwhile: the window closes then). The answer is kept
  // apart from the window, which may already be destroyed on return; do not
  // use `this` after the call except through a guarded pointer.
  std::optional<BBox> select();

  // The accepted area so far (nullopt unless one was accepted).
  std::optional<BBox> result() const { return *result_; }

  std::optional<int> start_x, start_y;
  std::optional<int> current_x, current_y;
  bool selecting = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Window-local rectangle between the start and current points, x2/y2 exclusive.
  std::optional<BBox> _current_rect() const;
  void _accept(const BBox& local);
  void _cancel();

  // Shared with a running select(), so the answer survives the window.
  std::shared_ptr<std::optional<BBox>> result_;
};
