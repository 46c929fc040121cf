// An unmanaged window showing a known picture, kept below every other window.
// It talks to the X server over its own connection, so it works from a test
// process on any platform plugin (Xvfb ignores the root window's background).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace testutil {

class PictureWindow {
 public:
  // `display` empty: the DISPLAY of the environment. The window covers
  // (0, 0, picture size).
  explicit PictureWindow(const QImage& picture, const std::string& display = {});
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  bool ok() const;
  const QImage& picture() const { return picture_; }

 private:
  QImage picture_;
  xcb_connection_t* conn_ = nullptr;
  uint32_t window_ = 0;
};

// Four flat quadrants (red, green, blue, yellow from top left, row by row).
QColor quadrant_at(int x, int y, int w, int h);
QImage quadrant_picture(int w, int h);

bool near(QColor a, QColor b, int tol = 3);
// A colour under a black dimming of `alpha` (the selection step's by default).
QColor dimmed(QColor c, int alpha = 155);

}  // namespace testutil

namespace testutil {

// Bounding boxes of the button-sized (about 40 by 40) patches of a screen image
// that differ from `background` outside `keep_out`, sorted by y, then x.
std::vector<QRect> button_boxes(const QImage& screen, const QRect& keep_out,
                                const std::function<QColor(int, int)>& background);

}  // namespace testutil
