// The eight resize handles around a rectangular area and the drag logic that
// turns a handle drag into a new rectangle. All coordinates are local to the
// window that owns the handles.
#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>
#include <optional>
#include <vector>

class QPainter;

enum class HandlePosition : int {
  NONE = 0,
  TOP_LEFT = 1,
  TOP = 2,
  TOP_RIGHT = 3,
  RIGHT = 4,
  BOTTOM_RIGHT = 5,
  BOTTOM = 6,
  BOTTOM_LEFT = 7,
  LEFT = 8,
};

class ResizeHandle {
 public:
  static constexpr int SIZE = 14;         // side of the hit square
  static constexpr int OUTSET = 2;        // gap between the frame and the square
  static constexpr int STROKE = 3;        // arc pen width
  static constexpr int CORNER_EXTRA = 4;  // corner arc box is this much larger than its square

  explicit ResizeHandle(HandlePosition position);

  Qt::CursorShape get_cursor() const;
  // Places the hit square outside `image_rect` (QRect convention, inclusive right/bottom).
  void update_rect(const QRect& image_rect);
  bool contains(const QPoint& point) const;
  // Draws the arc facing away from the area; the painter's state is kept.
  void draw(QPainter& painter) const;

  HandlePosition position;
  QRect rect;  // null until the first update_rect
};

class ResizeHandlesManager {
 public:
  static constexpr int MIN_SIZE = 50;

  ResizeHandlesManager();
  ResizeHandlesManager(const ResizeHandlesManager&) = delete;
  ResizeHandlesManager& operator=(const ResizeHandlesManager&) = delete;

  void update_positions(const QRect& image_rect);
  // First handle in list order whose square holds `point`, or nullptr.
  ResizeHandle* get_handle_at(const QPoint& point);
  void start_resize(ResizeHandle& handle, const QPoint& pos, const QRect& current_rect);
  // The rectangle for the pointer at `current_pos`, at least MIN_SIZE by MIN_SIZE
  // (a clamped side comes out MIN_SIZE + 1); nullopt while no drag runs.
  std::optional<QRect> update_resize(const QPoint& current_pos) const;
  void end_resize();
  // Adds `delta` to the recorded press point while a drag runs.
  void shift_start_pos(const QPoint& delta);
  bool is_resizing() const { return active_handle != nullptr; }
  void draw(QPainter& painter) const;
  // Width of the band outside the area's frame that the handles' drawing needs.
  static int outer_clearance() {
    return ResizeHandle::OUTSET + ResizeHandle::SIZE + ResizeHandle::CORNER_EXTRA / 2;
  }

  std::vector<ResizeHandle> handles;  // fixed list, clockwise from TOP_LEFT
  ResizeHandle* active_handle = nullptr;
  std::optional<QPoint> resize_start_pos;
  std::optional<QRect> resize_start_rect;
};
