// The editor's construction: argument coercions, the three ways of opening,
// the state and first history entry, window properties and the look test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// Null, zero, false and an empty string count as not given and yield 3. Other numbers lose their
// fraction and are raised to at least 1: 2.9 gives 2, and 0.5 becomes 0 and then 1. Text has to be
// a whole number, with spaces around it allowed, so "2.9" and "7px" fall back to 3, while "0" is a
// real value and becomes 1. NaN and infinity give 3, and values too large for an int stop at its
// maximum. There is no upper limit at the chooser's 10.
TEST(EditorCoercion, LineWidth) {
  struct Case {
    // A Json field lets one table mix numbers, texts, booleans, arrays and objects, as stored
    // settings may.
    Json in;
    int out;
  } cases[] = {
      {nullptr, 3}, {0, 3}, {0.0, 3}, {false, 3}, {"", 3},   // empty gives the default
      {-5, 1},      {2.9, 2}, {0.5, 1}, {"7", 7}, {" 7 ", 7}, {"0", 1}, {"-4", 1},
      {25, 25},     {true, 1},
      {"abc", 3},   {"2.9", 3}, {"7px", 3}, {Json::array({1}), 3}, {Json::object({{"a", 1}}), 3},
      {std::numeric_limits<double>::quiet_NaN(), 3}, {std::numeric_limits<double>::infinity(), 3},
      {1e300, std::numeric_limits<int>::max()}, {"99999999999999999999", std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_state::coerce_line_width(c.in), c.out) << c.in.dump();
}

// Zero, negative values and NaN cannot serve as a scale factor and become 1.0; positive factors
// pass unchanged. text_or() replaces only an empty text.
TEST(EditorCoercion, BackgroundDprAndTexts) {
  EXPECT_EQ(editor_state::coerce_background_dpr(0.0), 1.0);
  EXPECT_EQ(editor_state::coerce_background_dpr(2), 2.0);
  EXPECT_EQ(editor_state::coerce_background_dpr(1.25), 1.25);
  EXPECT_EQ(editor_state::coerce_background_dpr(-2), 1.0);
  EXPECT_EQ(editor_state::coerce_background_dpr(std::nan("")), 1.0);
  EXPECT_EQ(editor_state::text_or("", "arrow"), "arrow");
  EXPECT_EQ(editor_state::text_or("pen", "arrow"), "pen");
}

QImage sample(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  // The colour varies with both coordinates, so a shifted, mirrored or partly copied picture does
  // not compare equal. The remainders keep each channel within 0..255.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x % 256, y % 256, (x * y) % 256));
  return img;
}

class EditorTest : public ::testing::Test {
 protected:
  AreaOverlayEditorQt* open(const std::optional<QImage>& image, const std::optional<Bbox>& bbox,
                            AreaOverlayEditorQt::Options opts = {}) {
    // Returns straight after construction, without running the event loop. The deferred panel
    // build has not happened yet, and some tests rely on that.
    auto* e = new AreaOverlayEditorQt(nullptr, image, bbox, "/tmp/shots", std::move(opts));
    editors.append(e);
    return e;
  }
  void TearDown() override {
    for (auto& e : editors)
      if (e) e->close();
    // A closed editor is deleted by the event loop, so the loop must run until the guarded
    // pointers are null; otherwise windows would leak into the next test.
    testutil::wait_until([&] {
      for (auto& e : editors)
        if (e) return false;
      return true;
    });
  }
  QList<QPointer<AreaOverlayEditorQt>> editors;
};

TEST_F(EditorTest, EditingAtOnceCopiesThePicture) {
  QImage caller = sample(400, 200);
  // A deep copy. A plain assignment would share its pixels with the caller's picture and could not
  // serve as an independent reference.
  const QImage before = caller.copy();
  AreaOverlayEditorQt::Options opts;
  opts.line_width = "7";
  auto* e = open(caller, Bbox{100, 200, 500, 400}, opts);
  EXPECT_FALSE(e->selection_mode);
  EXPECT_TRUE(e->editor_fullscreen);
  ASSERT_TRUE(e->image && e->original_image);
  EXPECT_EQ(*e->image, caller);
  EXPECT_EQ(*e->original_image, caller);
  // QImage shares its pixels between copies until one is written to. Different addresses show that
  // the editor made real copies, so its working picture, its original and the caller's picture are
  // three separate buffers.
  EXPECT_NE(e->image->constBits(), e->original_image->constBits());
  EXPECT_NE(e->image->constBits(), caller.constBits());
  // Writes to the working picture only; the two checks below show that neither the caller's
  // picture nor the kept original changes.
  e->image->setPixelColor(0, 0, Qt::white);
  EXPECT_EQ(caller, before);
  EXPECT_EQ(*e->original_image, before);
  EXPECT_EQ(e->bbox, (Bbox{100, 200, 500, 400}));
  EXPECT_EQ(e->line_width, 7);
  EXPECT_EQ(e->current_tool, "arrow");
  EXPECT_EQ(e->current_color, QColor("red"));
  EXPECT_EQ(e->arrow_style, "Обычная");
  EXPECT_EQ(e->overlay_mode, "screenshot");
  EXPECT_EQ(e->save_dir, "/tmp/shots");
  // On the default 800 x 600 screen at the origin.
  EXPECT_EQ(e->offset_x, 100);
  EXPECT_EQ(e->offset_y, 200);
  EXPECT_EQ(e->display_width, 400);
  EXPECT_EQ(e->display_height, 200);
}

TEST_F(EditorTest, SelectionWays) {
  // A picture without an area is not used.
  auto* a = open(sample(10, 10), std::nullopt);
  EXPECT_TRUE(a->selection_mode);
  EXPECT_FALSE(a->image || a->original_image);
  EXPECT_FALSE(a->editor_fullscreen);
  // Neither picture nor area.
  auto* b = open(std::nullopt, std::nullopt);
  EXPECT_EQ(b->bbox, (Bbox{0, 0, 0, 0}));
  // An empty area would give a size of 0; it is raised to 1 in both directions.
  EXPECT_EQ(b->display_width, 1);
  EXPECT_EQ(b->display_height, 1);
  // start_with_selection wins over a given picture and area.
  AreaOverlayEditorQt::Options sel;
  sel.start_with_selection = true;
  auto* c = open(sample(10, 10), Bbox{0, 0, 10, 10}, sel);
  EXPECT_TRUE(c->selection_mode);
  EXPECT_FALSE(c->image);
  // Selection only: never full-canvas, even when opened on a picture.
  AreaOverlayEditorQt::Options only;
  only.selection_only = true;
  int calls = 0;
  only.on_area_selected = [&](const Bbox&) { ++calls; };
  only.overlay_mode = "video";
  auto* d = open(sample(10, 10), Bbox{0, 0, 10, 10}, only);
  EXPECT_TRUE(d->selection_only);
  EXPECT_FALSE(d->editor_fullscreen);
  EXPECT_EQ(d->overlay_mode, "video");
  ASSERT_TRUE(d->on_area_selected);
  // Called directly to show that the stored callback is the one passed in. Opening the editor must
  // not have called it, since the count is exactly 1 afterwards.
  d->on_area_selected({1, 2, 3, 4});
  EXPECT_EQ(calls, 1);
}

TEST_F(EditorTest, EmptyArgumentsTakeDefaults) {
  AreaOverlayEditorQt::Options opts;
  opts.last_tool = "";
  opts.arrow_style = "";
  opts.overlay_mode = "";
  // Zero counts as not given here, both for the width and for the scale factor below.
  opts.line_width = 0;
  opts.selection_background_dpr = 0;
  auto* e = open(std::nullopt, std::nullopt, opts);
  EXPECT_EQ(e->current_tool, "arrow");
  EXPECT_EQ(e->arrow_style, "Обычная");
  EXPECT_EQ(e->overlay_mode, "screenshot");
  EXPECT_EQ(e->line_width, 3);
  EXPECT_EQ(e->selection_background_dpr, 1.0);

  AreaOverlayEditorQt::Options kept;
  kept.last_tool = "pen";
  kept.color = "#00ff00";
  kept.arrow_style = "Тонкая";
  kept.line_width = "not a width";  // must not stop the editor from opening
  kept.selection_background_dpr = 2;
  kept.show_window_after = false;
  auto* f = open(std::nullopt, std::nullopt, kept);
  EXPECT_EQ(f->current_tool, "pen");
  EXPECT_EQ(f->current_color, QColor(0, 255, 0));
  EXPECT_EQ(f->arrow_style, "Тонкая");
  EXPECT_EQ(f->line_width, 3);
  EXPECT_EQ(f->selection_background_dpr, 2.0);
  EXPECT_FALSE(f->show_window_after);
}

TEST_F(EditorTest, FreshStateAndFirstHistoryEntry) {
  auto* e = open(sample(20, 10), Bbox{0, 0, 20, 10});
  // The starting state is itself a history entry, so undo has something to return to after the
  // first change.
  ASSERT_EQ(e->history.size(), 1);
  EXPECT_TRUE(e->history[0].items.isEmpty());
  EXPECT_EQ(e->history[0].number_counter, 1);
  EXPECT_EQ(e->number_counter, 1);
  EXPECT_EQ(e->blur_radius, 20);
  EXPECT_EQ(e->blur_feather, 8);
  EXPECT_EQ(e->_text_input_padding, 8);
  EXPECT_TRUE(e->drawn_items.isEmpty());
  EXPECT_TRUE(e->blur_cache.isEmpty());
  // The panels are still missing because no event has been processed since the constructor
  // returned.
  EXPECT_FALSE(e->temp_item || e->selection_rect || e->text_input_widget || e->tools_panel);
  EXPECT_FALSE(e->drawing || e->text_editing || e->is_resizing || e->selection_active);
  EXPECT_FALSE(e->resize_handles.is_resizing());
}

TEST_F(EditorTest, HistoryKeepsTwentyIndependentEntries) {
  auto* e = open(sample(20, 10), Bbox{0, 0, 20, 10});
  // The panels are not built yet, so the test supplies the three widgets that save_state()
  // updates. As children of the editor they are deleted with it.
  auto* container = new QWidget(e);
  auto* undo = new QPushButton(container);
  auto* clear = new QPushButton(container);
  e->undo_clear_container = container;
  e->undo_btn = undo;
  e->clear_btn = clear;
  // The starting entry plus 25 commits makes 26 states. Keeping 20 drops the oldest six, the
  // starting entry and commits 1 to 5, so the first one left holds 6 items.
  for (int i = 1; i <= 25; ++i) {
    AnnotationItem pen;
    pen.type = "pen";
    pen.points = QList<QPoint>{{i, i}, {i + 1, i}};
    pen.color = QColor(Qt::red);
    pen.width = 2;
    e->drawn_items.append(pen);
    e->number_counter = i + 1;
    e->save_state();
  }
  ASSERT_EQ(e->history.size(), 20);
  EXPECT_EQ(e->history.first().items.size(), 6);  // states after commits 6 to 25
  EXPECT_EQ(e->history.last().items.size(), 25);
  EXPECT_EQ(e->history.last().number_counter, 26);
  // isVisibleTo() asks whether the container would show if the editor did, so the result does not
  // depend on the editor's own visibility.
  EXPECT_TRUE(container->isVisibleTo(e));
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_TRUE(clear->isEnabled());
  // Later changes of the document leave saved entries alone.
  (*e->drawn_items[0].points)[0] = QPoint(-100, -100);
  e->drawn_items[0].color = QColor(Qt::blue);
  e->drawn_items.clear();
  EXPECT_EQ((*e->history.last().items[0].points)[0], QPoint(1, 1));
  EXPECT_EQ(*e->history.last().items[0].color, QColor(Qt::red));
  // An empty document with steps to go back to keeps undo within reach.
  e->save_state();
  EXPECT_TRUE(container->isVisibleTo(e));
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(clear->isEnabled());
}

TEST_F(EditorTest, FrozenScreenListsAreNeverShared) {
  auto* a = open(std::nullopt, std::nullopt);
  auto* b = open(std::nullopt, std::nullopt);
  EXPECT_TRUE(a->selection_screen_tiles.isEmpty());
  QPixmap pm(8, 6);
  pm.fill(Qt::red);
  // Appending to one editor's list must not show up in the other, which was opened with the same
  // empty default.
  a->selection_screen_tiles.append(ScreenTile{pm, pm, QRect(0, 0, 8, 6), 1.0});
  EXPECT_TRUE(b->selection_screen_tiles.isEmpty());
  AreaOverlayEditorQt::Options opts;
  opts.selection_screen_tiles = a->selection_screen_tiles;
  auto* c = open(std::nullopt, std::nullopt, opts);
  ASSERT_EQ(c->selection_screen_tiles.size(), 1);
  EXPECT_EQ(c->selection_screen_tiles[0].pixmap.cacheKey(), pm.cacheKey());  // the caller's pixmaps, not copies
}

TEST_F(EditorTest, UnusablePictureFailsBeforeTheWindowShows) {
  const auto count = QApplication::topLevelWidgets().size();
  // A null picture with a valid area must throw from the constructor. The count of top-level
  // widgets, taken before and after, shows that no half-built window stays behind.
  EXPECT_THROW(AreaOverlayEditorQt(nullptr, QImage(), Bbox{0, 0, 10, 10}, "/tmp"), std::invalid_argument);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), count);
}

TEST_F(EditorTest, WindowSetUp) {
  QWidget owner;
  // Not added to the fixture's list, so the test closes it itself. The owner is declared first and
  // outlives the editor.
  auto* e = new AreaOverlayEditorQt(&owner, sample(40, 30), Bbox{10, 20, 50, 50}, "/tmp");
  QPointer<AreaOverlayEditorQt> guard(e);
  EXPECT_TRUE(e->isVisible());
  // Despite having a parent the editor is a window of its own and is not embedded in the owner.
  EXPECT_TRUE(e->isWindow());
  EXPECT_EQ(e->parentWidget(), &owner);
  const auto flags = e->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(e->windowType(), Qt::Window);
  EXPECT_EQ(e->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(e->windowTitle(), "Редактор скриншота");
  EXPECT_EQ(e->cursor().shape(), Qt::CrossCursor);
  EXPECT_TRUE(e->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(e->testAttribute(Qt::WA_DeleteOnClose));
  ASSERT_TRUE(e->background_pixmap);
  EXPECT_EQ(e->background_pixmap->size(), QSize(40, 30));
  // The deferred step runs after the caller's own steps; closing destroys the window.
  QApplication::processEvents();
  e->close();
  // Deletion on close happens in the event loop, so the guard turns null only after some
  // processing.
  EXPECT_TRUE(testutil::wait_until([&] { return guard.isNull(); }));
}

TEST_F(EditorTest, SelectionBackgroundPictureBecomesAPixmap) {
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  QImage bg = sample(80, 60);
  opts.selection_background_image = bg;
  opts.selection_background_dpr = 2.0;
  opts.selection_allowed_rect = QRect(0, 0, 400, 300);
  auto* e = open(std::nullopt, std::nullopt, opts);
  // The allowed rectangle becomes the window's geometry in selection mode.
  EXPECT_EQ(e->geometry(), QRect(0, 0, 400, 300));
  ASSERT_TRUE(e->selection_background_pixmap);
  EXPECT_EQ(qpixmap_to_rgb_image(*e->selection_background_pixmap), bg);
  // A picture converted by the editor takes a factor of 1.0, even though 2.0 was passed along with
  // it.
  EXPECT_EQ(e->selection_background_dpr, 1.0);
  // A given pixmap is kept as it is, with its factor.
  AreaOverlayEditorQt::Options both = opts;
  QPixmap given(10, 10);
  given.fill(Qt::yellow);
  // Both a picture and a pixmap are now set, and the pixmap wins. An equal cache key shows that it
  // is the same pixmap data and not a conversion of the picture.
  both.selection_background_pixmap = given;
  both.selection_background_dpr = 2.0;
  auto* f = open(std::nullopt, std::nullopt, both);
  EXPECT_EQ(f->selection_background_pixmap->cacheKey(), given.cacheKey());
  EXPECT_EQ(f->selection_background_dpr, 2.0);
}

TEST(EditorLook, DarkThemeFromPalette) {
  // The limit lies at mid grey: 128 in all three channels is already light, and one step less in
  // blue alone makes the colour dark.
  EXPECT_TRUE(editor_look::is_dark_window_color(QColor(128, 128, 127)));
  EXPECT_FALSE(editor_look::is_dark_window_color(QColor(128, 128, 128)));
  // The palette belongs to the whole application, so it is saved here and put back at the end for
  // the tests that follow.
  const QPalette saved = QApplication::palette();
  QPalette p = saved;
  p.setColor(QPalette::Window, QColor(30, 30, 30));
  QApplication::setPalette(p);
  EXPECT_TRUE(AreaOverlayEditorQt::_is_dark_theme());
  p.setColor(QPalette::Window, QColor(240, 240, 240));
  QApplication::setPalette(p);
  EXPECT_FALSE(AreaOverlayEditorQt::_is_dark_theme());
  QApplication::setPalette(saved);
}

}  // namespace
