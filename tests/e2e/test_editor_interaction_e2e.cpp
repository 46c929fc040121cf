// The editor driven like a user over a known picture: the area dragged over the
// frozen screen, controls found on the screen and clicked, annotations drawn and
// undone, the area saved and copied, all with xdotool and read back from the
// root window, the saved file and the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/core/area_overlay_editor/panel_placement.h"
#include "app/core/resize_handles.h"
#include "support/e2e.h"
#include "support/picture_window.h"

using e2e::Session;
using e2e::wait_for;
using testutil::dimmed;
using testutil::near;
using testutil::quadrant_at;

namespace {

const QString kEditorTitle = QStringLiteral("Редактор скриншота");
constexpr int kW = 1920;
constexpr int kH = 1080;
// The area every test drags; it spans all four quadrants of the picture.
const QPoint kFrom(300, 250);
const QPoint kTo(1100, 750);
const QRect kArea(kFrom, QSize(kTo.x() - kFrom.x(), kTo.y() - kFrom.y()));
// Eight tools, the colour and the line width.
constexpr size_t kRowButtons = 10;

std::optional<unsigned long> editor_of(const Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 400, 280))
    if (s.window_name(w) == kEditorTitle) return w;
  return std::nullopt;
}

std::optional<unsigned long> main_window_of(const Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 400, 280))
    if (s.window_name(w) != kEditorTitle) return w;
  return std::nullopt;
}

// Opens the editor from the main window's first button.
std::optional<unsigned long> open_editor(Session& s, e2e::Process& app) {
  if (!wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100)) return std::nullopt;
  const unsigned long main_window = *main_window_of(s, app.pid());
  const QRect g = *s.geometry(main_window);
  s.run({"xdotool", "mousemove", "--sync", "--window", std::to_string(main_window), std::to_string(g.width() / 2),
         std::to_string(g.height() * 100 / 280), "click", "1"});
  if (!wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 20)) return std::nullopt;
  return editor_of(s, app.pid());
}

QColor picture_at(int x, int y) { return quadrant_at(x, y, kW, kH); }
// What the screen shows at (x, y) while `area` is dragged out: the picture in
// the area, the dimmed picture elsewhere.
QColor dragging_at(const QRect& area, int x, int y) {
  return area.contains(x, y) ? picture_at(x, y) : dimmed(picture_at(x, y));
}
// Once the area is chosen the editor shows it on the screen dimmed lighter:
// the desktop behind the window with a compositing manager, the frozen screen
// without one.
QColor editing_at(const QRect& area, int x, int y) {
  return area.contains(x, y) ? picture_at(x, y) : dimmed(picture_at(x, y), 96);
}
using ScreenModel = QColor (*)(const QRect&, int, int);

// The buttons the editor shows around the chosen area, read from the screen.
struct Controls {
  std::vector<QRect> row;     // under the area, left to right
  std::vector<QRect> column;  // beside its right edge, top to bottom
};

// One program over the picture, its editor opened on the frozen screen.
class EditorOnPicture {
 public:
  explicit EditorOnPicture(const Json& settings, bool compositor = false)
      : s_({.window_manager = true, .compositor = compositor}) {
    if (!s_.ok() || !shots_.isValid()) return;
    Json values = settings;
    values["minimize_to_tray"] = false;
    s_.write_settings(values);
    picture_ = std::make_unique<testutil::PictureWindow>(testutil::quadrant_picture(kW, kH), s_.display());
  }
  Session& session() { return s_; }
  e2e::Process& app() { return *app_; }

  QImage screen() {
    const QString path = QDir(shots_.path()).filePath(QStringLiteral("screen%1.png").arg(++shot_));
    return s_.save_screen(path) ? QImage(path) : QImage();
  }
  // Empty when all of `points` show what model(area) says; else the first mismatch.
  std::string mismatch(const QImage& img, const QRect& area, std::initializer_list<QPoint> points,
                       ScreenModel model = dragging_at) {
    if (img.isNull()) return "no screen image";
    for (QPoint p : points)
      if (!near(img.pixelColor(p), model(area, p.x(), p.y())))
        return std::to_string(p.x()) + "," + std::to_string(p.y()) + ": " + img.pixelColor(p).name().toStdString();
    return {};
  }

  // Starts the program, opens the editor and waits until it shows the whole
  // frozen picture dimmed: only then does it take the pointer.
  ::testing::AssertionResult open() {
    if (!picture_ || !picture_->ok()) return ::testing::AssertionFailure() << "no picture window";
    if (!wait_for([&] { return mismatch(screen(), QRect(0, 0, kW, kH), {{100, 100}, {1800, 1000}}).empty(); }, 10000,
                  100))
      return ::testing::AssertionFailure() << "the picture is not on the screen";
    app_ = &s_.start_app();
    const auto editor = open_editor(s_, *app_);
    if (!editor) return ::testing::AssertionFailure() << "no editor\n" << app_->log();
    s_.run({"xdotool", "mousemove", "--sync", "960", "540"});
    std::string last;
    if (!wait_for([&] {
          last = mismatch(screen(), QRect(), {{100, 100}, {1800, 100}, {100, 1000}, {1800, 1000}, {700, 500}});
          return last.empty();
        }, 20000, 100))
      return ::testing::AssertionFailure() << "the frozen screen is not shown dimmed: " << last << "\n" << app_->log();
    return ::testing::AssertionSuccess();
  }

  // Drags kArea: while the button is held the area is in the clear on the
  // dimmed screen; once released the area is shown with the tool row and the
  // button column around it.
  ::testing::AssertionResult choose_area(Controls& controls, size_t column_size = 3) {
    const auto xy = [](QPoint p) { return std::vector<std::string>{std::to_string(p.x()), std::to_string(p.y())}; };
    const auto move = [&](QPoint p) {
      std::vector<std::string> argv{"xdotool", "mousemove", "--sync"};
      for (const auto& v : xy(p)) argv.push_back(v);
      s_.run(argv);
    };
    move(kFrom);
    s_.run({"xdotool", "mousedown", "1"});
    for (int i = 1; i <= 8; ++i) move(kFrom + (kTo - kFrom) * i / 8);
    const int m = ResizeHandlesManager::outer_clearance() + 4;
    std::string last;
    const bool shown = wait_for([&] {
      last = mismatch(screen(), kArea,
                      {{kArea.left() + m, 400}, {kArea.left() - m, 400}, {kArea.right() - m, 300},
                       {kArea.right() + m, 300}, {700, kArea.top() + m}, {700, kArea.top() - m},
                       {1000, kArea.bottom() - m}, {1000, kArea.bottom() + m}, {960, 540}, {100, 100}, {1800, 1000}});
      return last.empty();
    }, 10000, 100);
    s_.run({"xdotool", "mouseup", "1"});
    if (!shown) return ::testing::AssertionFailure() << "while dragging: " << last;
    return wait_controls(controls, column_size);
  }

  ::testing::AssertionResult wait_controls(Controls& controls, size_t column_size) {
    const int c = ResizeHandlesManager::outer_clearance();
    const QRect keep_out = kArea.adjusted(-c - 2, -c - 2, c + 2, c + 2);
    std::string last;
    const bool ok = wait_for([&] {
      const QImage img = screen();
      last = mismatch(img, kArea, {{350, 300}, {1050, 300}, {350, 700}, {1050, 700}, {100, 100}, {1800, 1000}},
                      editing_at);
      if (!last.empty()) return false;
      controls = {};
      for (const QRect& b : testutil::button_boxes(img, keep_out, [&](int x, int y) { return editing_at(kArea, x, y); })) {
        if (b.top() > keep_out.bottom() && b.right() < keep_out.right()) controls.row.push_back(b);
        else if (b.left() > keep_out.right()) controls.column.push_back(b);
      }
      last = "row of " + std::to_string(controls.row.size()) + ", column of " + std::to_string(controls.column.size());
      return controls.row.size() == kRowButtons && controls.column.size() == column_size;
    }, 20000, 100);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last << "\n" << (app_ ? app_->log() : std::string());
  }

  void click_on(const QRect& button) { s_.click(button.center().x(), button.center().y()); }

 private:
  Session s_;
  QTemporaryDir shots_;
  int shot_ = 0;
  std::unique_ptr<testutil::PictureWindow> picture_;
  e2e::Process* app_ = nullptr;
};

#define REQUIRE_EDITOR_SESSION(run) TAVOL_REQUIRE_SESSION((run).session())

TEST(EditorInteractionE2E, DragAnAreaDrawUndoAndClose) {
  EditorOnPicture run(Json{{"last_tool", "line"}});
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Session& s = run.session();
  Controls controls;
  ASSERT_TRUE(run.choose_area(controls));

  // In the editing view a right click is no longer a cancel.
  s.click(700, 500, 3);
  EXPECT_FALSE(wait_for([&] { return !editor_of(s, run.app().pid()).has_value(); }, 1500, 100)) << run.app().log();

  // Rectangle (third tool), then arrow (first tool), each from its button.
  const QRect rect_item(400, 580, 300, 140);
  run.click_on(controls.row[2]);
  s.drag(rect_item.left(), rect_item.top(), rect_item.right(), rect_item.bottom());
  run.click_on(controls.row[0]);
  const QPoint arrow_from(1000, 300), arrow_to(1080, 500);
  s.drag(arrow_from.x(), arrow_from.y(), arrow_to.x(), arrow_to.y());

  // The undo/clear group joins the column once there is something to undo.
  Controls drawn;
  ASSERT_TRUE(run.wait_controls(drawn, 5));
  const auto shows_ink_near = [](const QImage& img, QPoint p) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx)
        if (!near(img.pixelColor(p + QPoint(dx, dy)), picture_at(p.x() + dx, p.y() + dy), 30)) return true;
    return false;
  };
  const QPoint rect_edge(rect_item.left(), rect_item.center().y());
  const QPoint arrow_middle = (arrow_from + arrow_to) / 2;
  QImage img;
  ASSERT_TRUE(wait_for([&] {
    img = run.screen();
    return !img.isNull() && shows_ink_near(img, rect_edge) && shows_ink_near(img, arrow_middle);
  }, 10000, 100)) << "both items are not drawn";

  // Undo (second in the column, under the close button) takes the arrow only.
  run.click_on(drawn.column[1]);
  EXPECT_TRUE(wait_for([&] {
    img = run.screen();
    return !img.isNull() && !shows_ink_near(img, arrow_middle);
  }, 10000, 100)) << "the arrow is still shown";
  EXPECT_TRUE(shows_ink_near(img, rect_edge)) << "the rectangle went with the arrow";
  ASSERT_TRUE(editor_of(s, run.app().pid()).has_value()) << run.app().log();

  // Escape closes it; the program lives on.
  s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor_of(s, run.app().pid()))});
  s.key("Escape");
  EXPECT_TRUE(wait_for([&] { return !editor_of(s, run.app().pid()).has_value(); }, 30000, 50)) << run.app().log();
  EXPECT_TRUE(run.app().running());
}

TEST(EditorInteractionE2E, AChosenAreaIsClearWithTheControlsWherePlacementPutsThem) {
  EditorOnPicture run(Json::object());
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Controls controls;
  ASSERT_TRUE(run.choose_area(controls));

  panel_placement::Input in;
  in.anchor = kArea;
  in.window = QSize(kW, kH);
  in.available = QRect(0, 0, kW, kH);
  in.sizes = {.tools_h = 40 + 12, .save = QSize(40, 40 + 8 + 40), .close = QSize(40, 40),
              .undo_clear = QSize(40, 40 + 6 + 40)};
  in.handles_clearance = ResizeHandlesManager::outer_clearance();
  const panel_placement::Placement p = panel_placement::place(in);
  const auto at = [](const QRect& box, QPoint top_left) {
    return std::abs(box.x() - top_left.x()) <= 1 && std::abs(box.y() - top_left.y()) <= 1;
  };
  const auto str = [](QPoint q) { return std::to_string(q.x()) + "," + std::to_string(q.y()); };
  // The row: eight tools, colour and width, one line inside the panel's 6-pixel margin.
  const QRect panel_inside(p.tools + QPoint(6, 6), QSize(panel_placement::kToolsPanelWidth - 12, 40));
  for (size_t i = 0; i < controls.row.size(); ++i)
    EXPECT_TRUE(at(controls.row[i], QPoint(controls.row[i].x(), panel_inside.y())) &&
                panel_inside.adjusted(-1, -1, 1, 1).contains(controls.row[i]))
        << "row " << i << " at " << str(controls.row[i].topLeft()) << ", panel at " << str(p.tools);
  // The column: close, then copy and save stacked.
  const QPoint want_column[] = {p.close, p.save, p.save + QPoint(0, 48)};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(at(controls.column[i], want_column[i]))
        << "column " << i << " at " << str(controls.column[i].topLeft()) << ", want " << str(want_column[i]);
}

// Decoded by ffmpeg; null when it fails.
QImage decode_with_ffmpeg(const QString& path) {
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-i", path, "-f", "image2pipe", "-vcodec", "ppm", "-"});
  if (!ff.waitForFinished(30000) || ff.exitCode() != 0) return {};
  const QByteArray ppm = ff.readAllStandardOutput();
  // "P6\n<w> <h>\n255\n" then packed RGB rows.
  const QList<QByteArray> head = ppm.left(64).split('\n');
  if (head.size() < 4 || head[0] != "P6" || head[2] != "255") return {};
  const QList<QByteArray> dims = head[1].split(' ');
  if (dims.size() != 2) return {};
  const int w = dims[0].toInt(), h = dims[1].toInt();
  const qsizetype start = head[0].size() + head[1].size() + head[2].size() + 3;
  if (w <= 0 || h <= 0 || ppm.size() != start + qsizetype(w) * h * 3) return {};
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), ppm.constData() + start + qsizetype(y) * w * 3, w * 3);
  return img;
}

// The area taken from the frozen screen with the copy or save button; `fetch`
// brings back the file it produced.
void export_area_with(size_t column_index, const std::function<QString(EditorOnPicture&, const QString&)>& fetch) {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty())
    GTEST_SKIP() << "ffmpeg or xclip missing";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  EditorOnPicture run(Json{{"screenshot_dir", folder.path().toStdString()}});
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Controls controls;
  ASSERT_TRUE(run.choose_area(controls));
  run.click_on(controls.column[column_index]);
  Session& s = run.session();
  ASSERT_TRUE(wait_for([&] { return !editor_of(s, run.app().pid()).has_value(); }, 20000, 50)) << run.app().log();
  const QString file = fetch(run, folder.path());
  ASSERT_FALSE(file.isEmpty()) << run.app().log();
  const QImage decoded = decode_with_ffmpeg(file);
  ASSERT_FALSE(decoded.isNull()) << file.toStdString();
  EXPECT_EQ(decoded.size(), kArea.size());
  EXPECT_TRUE(decoded == testutil::quadrant_picture(kW, kH).copy(kArea).convertToFormat(QImage::Format_RGB888));
  EXPECT_TRUE(run.app().running());
}

TEST(EditorInteractionE2E, SaveButtonWritesTheAreaPixelForPixel) {
  export_area_with(2, [](EditorOnPicture&, const QString& folder) {
    QStringList files;
    wait_for([&] {
      files = QDir(folder).entryList({"*.png"}, QDir::Files);
      return !files.isEmpty();
    }, 20000, 50);
    return files.size() == 1 ? QDir(folder).filePath(files[0]) : QString();
  });
}

TEST(EditorInteractionE2E, CopyButtonPutsTheAreaOnTheClipboardPixelForPixel) {
  export_area_with(1, [](EditorOnPicture& run, const QString& folder) {
    // Read by xclip, another X client, while the program keeps serving it.
    int rc = -1;
    const std::string png = run.session().run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &rc);
    const QString path = QDir(folder).filePath("clipboard.png");
    QFile f(path);
    if (rc != 0 || png.empty() || !f.open(QIODevice::WriteOnly)) return QString();
    f.write(png.data(), qint64(png.size()));
    return path;
  });
}

TEST(EditorInteractionE2E, SavedAreaIsWhatTheScreenShowedWithAnArrowUnderABlur) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  EditorOnPicture run(
      Json{{"screenshot_dir", folder.path().toStdString()}, {"last_tool", "arrow"}, {"color", "#ff00ff"}});
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Session& s = run.session();
  Controls controls;
  ASSERT_TRUE(run.choose_area(controls));

  // An arrow across the quadrants' corner, then a blur over it (the last tool).
  s.drag(870, 470, 1030, 630);
  run.click_on(controls.row[7]);
  const QRect blur(QPoint(850, 450), QPoint(1050, 650));  // corners as dragged
  s.drag(blur.left(), blur.top(), blur.right(), blur.bottom());
  Controls drawn;
  ASSERT_TRUE(run.wait_controls(drawn, 5));

  // The screen once it has settled: the arrow is gone under the blur.
  QImage shown, previous;
  ASSERT_TRUE(wait_for([&] {
    previous = shown;
    shown = run.screen();
    return !shown.isNull() && shown == previous && !near(shown.pixelColor(950, 550), QColor(255, 0, 255), 60);
  }, 20000, 200)) << "the blur does not settle over the arrow";
  const QImage screen_area = shown.copy(kArea).convertToFormat(QImage::Format_RGB888);

  run.click_on(drawn.column[4]);  // save, the last of close, undo, clear, copy, save
  ASSERT_TRUE(wait_for([&] { return !editor_of(s, run.app().pid()).has_value(); }, 20000, 50)) << run.app().log();
  QStringList files;
  ASSERT_TRUE(wait_for([&] {
    files = QDir(folder.path()).entryList({"*.png"}, QDir::Files);
    return !files.isEmpty();
  }, 20000, 50));
  const QImage saved = QImage(QDir(folder.path()).filePath(files[0])).convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(saved.size(), kArea.size());

  // Pixel for pixel, except where the view draws marks of its own: the frame
  // and handles along the area's edges, and the blur's outline.
  const QRect inner = QRect(QPoint(), kArea.size()).adjusted(24, 24, -24, -24);
  const QRect outline = QRect(blur.topLeft(), blur.bottomRight() + QPoint(1, 1)).translated(-kArea.topLeft());
  int differ = 0;
  std::string first;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) {
      if (outline.adjusted(-3, -3, 3, 3).contains(x, y) && !outline.adjusted(3, 3, -3, -3).contains(x, y)) continue;
      if (saved.pixel(x, y) == screen_area.pixel(x, y)) continue;
      if (differ++ == 0)
        first = std::to_string(x) + "," + std::to_string(y) + ": screen " +
                screen_area.pixelColor(x, y).name().toStdString() + ", file " +
                saved.pixelColor(x, y).name().toStdString();
    }
  EXPECT_EQ(differ, 0) << "first " << first;
  EXPECT_TRUE(run.app().running());
}

TEST(EditorInteractionE2E, ClickWithoutDragClosesTheSelection) {
  EditorOnPicture run(Json::object());
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Session& s = run.session();
  s.click(500, 500);
  EXPECT_TRUE(wait_for([&] { return !editor_of(s, run.app().pid()).has_value(); }, 30000, 50)) << run.app().log();
  EXPECT_TRUE(run.app().running());
}

// Both ways the desktop can be: with a compositing manager and without one
// (openbox, i3, fluxbox alone), where translucent pixels would show as black.
TEST(EditorInteractionE2E, TheChosenAreaLiesOnTheDimmedScreenWithAndWithoutACompositor) {
  for (bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "xcompmgr" : "no compositor");
    EditorOnPicture run(Json::object(), compositor);
    REQUIRE_EDITOR_SESSION(run);
    ASSERT_TRUE(run.open());
    Controls controls;
    ASSERT_TRUE(run.choose_area(controls));
    const QImage shown = run.screen();
    const int m = ResizeHandlesManager::outer_clearance() + 4;
    EXPECT_EQ(run.mismatch(shown, kArea,
                           {{5, 5}, {kW - 5, kH - 5}, {kArea.left() - m, 400}, {kArea.right() + m, 300},
                            {700, kArea.top() - m}, {1000, kArea.bottom() + 200}, {kW / 2, kH - 5}},
                           editing_at),
              "");
  }
}

// The tool buttons carry their pictures from the Assets folder beside the
// program: the arrow tool, first in the row, is more than a plain square.
TEST(EditorInteractionE2E, TheToolRowShowsTheToolIcons) {
  EditorOnPicture run(Json{{"last_tool", "line"}});
  REQUIRE_EDITOR_SESSION(run);
  ASSERT_TRUE(run.open());
  Controls controls;
  ASSERT_TRUE(run.choose_area(controls));
  const QImage shown = run.screen().convertToFormat(QImage::Format_RGB32);
  const QRect inner = controls.row.front().adjusted(6, 6, -6, -6);
  // The button's own colour is the most common one inside it.
  std::map<QRgb, int> counts;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) ++counts[shown.pixel(x, y)];
  const QColor ground = QColor::fromRgb(
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
  int marked = 0;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x)
      if (!near(shown.pixelColor(x, y), ground, 40)) ++marked;
  EXPECT_GE(marked, 30) << "the arrow tool's button shows no picture";
}

}  // namespace
