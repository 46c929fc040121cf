// The editor's controls: placement around the area, the numbers icon and the
// width samples, the undo/clear state, tool, width and colour reports, looks,
// rebuilding, deferred showing and the fade-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QPalette>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/panel_placement.h"
#include "app/core/area_overlay_editor/panel_styles.h"
#include "app/core/area_overlay_editor/panels.h"
#include "app/core/area_overlay_editor/tool_icons.h"
#include "app/core/color_picker.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;
using panel_placement::Placement;

namespace {

// ---- Placement -------------------------------------------------------------

// A 1920 x 1080 window at the origin over a work area of 1920 x 1040, handles
// clearance 18, tools panel 52 high, copy/save 40 x 88, group 40 x 86, close 40 x 40.
panel_placement::Input worked_input(QRect anchor) {
  panel_placement::Input in;
  in.anchor = anchor;
  in.window = QSize(1920, 1080);
  // The work area is in screen coordinates and the anchor in window coordinates; window_top links
  // the two. At 0 both vertical scales agree, so a row changes only this value to shift the usable
  // band.
  in.window_top = 0;
  in.available = QRect(0, 0, 1920, 1040);
  // Filled by position: tools height, copy/save, close, then the optional group. Close comes
  // before the group here, and swapping the two would still compile while shifting the expected
  // corners.
  in.sizes = {52, QSize(40, 88), QSize(40, 40), QSize(40, 86)};
  in.handles_clearance = 18;
  return in;
}

// Each row pairs a full input with the corners expected from place(), which can be worked out by
// hand. An area of 400..1200 by 200..700 puts the tools at y 700 + 18 clearance + 16 gap = 734 and
// the column at x 1200 + 18 + 16 = 1234. The tools are 600 wide, so centring gives x 400 + (800 -
// 600) / 2 = 500. Copy/save ends 8 above the area's bottom: 700 - 8 - 88 = 604.
TEST(PanelPlacement, WorkedRows) {
  struct Row {
    const char* what;
    panel_placement::Input in;
    Placement out;
  };
  // With the group gone, copy/save starts at 8 + 40 + 6 = 54 and ends at 142, so the tools keep
  // their normal 150 + 34 = 184. With the group, copy/save ends at 234 and the tools must go down
  // to 242.
  auto no_group = worked_input(QRect(400, 0, 800, 150));
  no_group.sizes.undo_clear.reset();
  // An area this narrow has the tools start at its left edge, here 600, so they would end at 1200.
  // The window is only 1000 wide, which moves them to 1000 - 600 - 8 = 392.
  auto narrow_window = worked_input(QRect(600, 100, 300, 300));
  narrow_window.window = QSize(1000, 1080);
  // Only the clearance term drops out; the gap of 16 stays, giving 700 + 16 = 716 for the tools
  // and 1200 + 16 = 1216 for the column.
  auto no_clearance = worked_input(QRect(400, 200, 800, 500));
  no_clearance.handles_clearance = 0;
  // The area ends at 960, so tools below it span 994..1046. That is past the usual work area's
  // 1040 but within the window's 1080, so this row tells a missing work area apart from the usual
  // one.
  auto no_screen = worked_input(QRect(400, 260, 800, 700));
  no_screen.available.reset();
  // Tools below the area would span 914..966, past the band's end. Inside they start at 880 - 52 -
  // 8 = 820, and copy/save moves above them to 820 - 8 - 88 = 724.
  auto window_lower = worked_input(QRect(400, 200, 800, 680));
  window_lower.window_top = 100;  // band 0..940

  // Close sits at the area's top with the group 50 below it, as long as both end above copy/save.
  // When the area is too low for that, the column is stacked upwards from copy/save with gaps of
  // 6: from 204 the group goes to 204 - 6 - 86 = 112 and close to 112 - 6 - 40 = 66. If the stack
  // would pass the window's top, close stops at 8 and the others are pushed down. At the right
  // edge the column stops at 1920 - 40 - 8 = 1872.
  const Row rows[] = {
      {"below the area", worked_input(QRect(400, 200, 800, 500)),
       {{500, 734}, {1234, 604}, {1234, 200}, QPoint(1234, 250)}},
      {"no room below: inside the area", worked_input(QRect(400, 300, 800, 740)),
       {{500, 980}, {1234, 884}, {1234, 300}, QPoint(1234, 350)}},
      {"at the top: tools lowered for the column", worked_input(QRect(400, 0, 800, 150)),
       {{500, 242}, {1234, 146}, {1234, 8}, QPoint(1234, 54)}},
      {"at the top without the group", no_group, {{500, 184}, {1234, 54}, {1234, 8}, std::nullopt}},
      {"touching the right edge", worked_input(QRect(1100, 200, 820, 500)),
       {{1210, 734}, {1872, 604}, {1872, 200}, QPoint(1872, 250)}},
      {"tools pushed left in a narrow window", narrow_window,
       {{392, 434}, {934, 304}, {934, 100}, QPoint(934, 150)}},
      {"at the left edge: column stacked up", worked_input(QRect(0, 200, 300, 100)),
       {{0, 334}, {334, 204}, {334, 66}, QPoint(334, 112)}},
      {"601 wide: aligned", worked_input(QRect(100, 200, 601, 300)),
       {{100, 534}, {735, 404}, {735, 200}, QPoint(735, 250)}},
      {"602 wide: centred", worked_input(QRect(100, 200, 602, 300)),
       {{101, 534}, {736, 404}, {736, 200}, QPoint(736, 250)}},
      {"no handles clearance", no_clearance, {{500, 716}, {1216, 604}, {1216, 200}, QPoint(1216, 250)}},
      {"a selection rectangle", worked_input(QRect(100, 100, 300, 200)),
       {{100, 334}, {434, 204}, {434, 66}, QPoint(434, 112)}},
      // Without a work area the band is the whole window: the tools still fit below.
      {"no screen", no_screen, {{500, 994}, {1234, 864}, {1234, 260}, QPoint(1234, 310)}},
      // The window 100 lower: the band ends at 940, so the tools go inside.
      {"window top at 100", window_lower, {{500, 820}, {1234, 724}, {1234, 200}, QPoint(1234, 250)}},
  };
  for (const Row& r : rows) {
    const Placement p = panel_placement::place(r.in);
    EXPECT_EQ(p.tools, r.out.tools) << r.what;
    EXPECT_EQ(p.save, r.out.save) << r.what;
    EXPECT_EQ(p.close, r.out.close) << r.what;
    // Both sides are optional, so the row without the group demands an empty result and not merely
    // some unused corner.
    EXPECT_EQ(p.undo_clear, r.out.undo_clear) << r.what;
  }
}

// The band is the part of the window's height that lies over the work area, in window coordinates.
// A window starting at 100 reaches the work area's end at 1040 - 100 = 940. One starting at -50
// has its first 50 rows above the screen, and the end, 1090, is cut to the window's own 1080.
TEST(PanelPlacement, VisibleBand) {
  const QRect work(0, 0, 1920, 1040);
  struct Row {
    int window_top;
    std::optional<QRect> available;
    panel_placement::Band band;
  } rows[] = {
      {0, work, {0, 1040}},
      {100, work, {0, 940}},
      {-50, work, {50, 1080}},
      {1100, work, {0, 1080}},  // wholly below the work area: the whole window
      {0, std::nullopt, {0, 1080}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(panel_placement::visible_band(1080, r.window_top, r.available), r.band) << r.window_top;
}

// ---- Drawn pictures --------------------------------------------------------

TEST(NumbersIcon, CounterTextAndFontFitting) {
  // The start size depends on the text's length: 24 for one character, 22 for two, 19 for three.
  // Counters above 99 share one text, and those below 1 are shown as 1.
  struct Row {
    long long counter;
    const char* text;
    int start;
  } rows[] = {
      {1, "1", 24}, {9, "9", 24}, {10, "10", 22}, {99, "99", 22}, {100, "99+", 19},
      {123456, "99+", 19}, {0, "1", 24}, {-7, "1", 24},
  };
  for (const Row& r : rows) {
    const QString text = tool_icons::numbers_icon_text(r.counter);
    EXPECT_EQ(text, QString(r.text)) << r.counter;
    EXPECT_EQ(tool_icons::numbers_start_point_size(text), r.start) << r.counter;
  }
  // Fitting shrinks until the text fits 38 x 38 and stops at 12 points.
  for (const QString& text : {QStringLiteral("1"), QStringLiteral("99"), QStringLiteral("99+"),
                              QStringLiteral("WWWWWWWW")}) {
    const int size = tool_icons::numbers_fitted_point_size(text);
    EXPECT_LE(size, tool_icons::numbers_start_point_size(text));
    EXPECT_GE(size, 12);
    // The font is rebuilt with the same family, weight and size so that the fit can be measured
    // independently of the function under test.
    QFont f("Arial", size);
    f.setWeight(QFont::Bold);
    const QFontMetrics fm(f);
    const bool fits = fm.horizontalAdvance(text) <= 38 && fm.height() <= 38;
    EXPECT_TRUE(fits || size == 12) << text.toStdString();
    // When the size was reduced, one point more must fail to fit. This proves that the result is
    // the largest fitting size, not just a small one.
    if (size < tool_icons::numbers_start_point_size(text)) {
      QFont larger("Arial", size + 1);
      larger.setWeight(QFont::Bold);
      const QFontMetrics lm(larger);
      EXPECT_TRUE(lm.horizontalAdvance(text) > 38 || lm.height() > 38) << text.toStdString();
    }
  }
  // Eight wide letters cannot fit into 38 pixels even at the smallest size, so this text reaches
  // the lower limit.
  EXPECT_EQ(tool_icons::numbers_fitted_point_size("WWWWWWWW"), 12);
}

TEST(NumbersIcon, WhiteRingOnTransparentGround) {
  // Converting to ARGB32 gives the pixel checks a known format with an alpha channel, whatever
  // format the pixmap yields.
  const QImage img = tool_icons::numbers_icon(7).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(64, 64));
  // The last two points lie 30 and 29 pixels from the centre at (32, 32), so they pin the outer
  // edge of the ring, while the corners are far outside it.
  for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(2, 32), QPoint(32, 61)})
    EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << corner.x() << "," << corner.y();
  // Four points lie 24 pixels from the centre and the last one 27, so the stroke has to cover at
  // least that span in full white.
  for (QPoint ring : {QPoint(32, 8), QPoint(32, 56), QPoint(8, 32), QPoint(56, 32), QPoint(32, 5)})
    EXPECT_EQ(img.pixelColor(ring), QColor(255, 255, 255)) << ring.x() << "," << ring.y();
  // The number is drawn inside the ring, in white.
  int white_inside = 0;
  // The square's corners are about 17 pixels from the centre, well inside the ring, so white
  // pixels counted here can only come from the digit. Only pure white counts; softened glyph edges
  // do not.
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 44; ++x) white_inside += img.pixelColor(x, y) == QColor(255, 255, 255);
  EXPECT_GT(white_inside, 10);
}

TEST(WidthSample, LineOfTheItemWidth) {
  const QColor c(10, 200, 30);
  // The second number is how many pixel rows the line should cover. Widths below 1 still draw one
  // row, so a sample is never blank.
  struct Row {
    int width, rows;
  } rows[] = {{1, 1}, {0, 1}, {-4, 1}, {3, 3}, {10, 10}};
  for (const Row& r : rows) {
    const QImage img = tool_icons::width_sample(c, r.width).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(44, 12));
    int n = 0;
    // Counting exact matches down the middle column measures the thickness without fixing which
    // rows the line occupies.
    for (int y = 0; y < 12; ++y) n += img.pixelColor(22, y) == c;
    EXPECT_EQ(n, r.rows) << r.width;
    EXPECT_EQ(img.pixelColor(0, 6), c) << r.width;  // the line reaches both ends
    EXPECT_EQ(img.pixelColor(43, 6), c) << r.width;
    // Even the thickest sample, 10 rows in a picture 12 high, leaves the top row transparent.
    EXPECT_EQ(qAlpha(img.pixel(22, 0)), r.rows >= 12 ? 255 : 0) << r.width;
  }
}

TEST(PanelLooks, ColourButtonTakesOnlyAColour) {
  const QString border = panel_styles::look(false).glass_border;
  const QString hover = panel_styles::look(false).glass_border_hover;
  // The blue has an alpha of 100, yet the sheet must name the plain opaque colour.
  const QString blue = panel_styles::color_button_style(QColor(0, 0, 255, 100), border, hover);
  EXPECT_TRUE(blue.contains("background-color: #0000ff;"));  // alpha is not part of the fill
  EXPECT_TRUE(blue.contains(border) && blue.contains(hover));
  // A text that is no colour never reaches the sheet: the fill is the default.
  const QColor bad = QColor::fromString(QStringLiteral("red; } QWidget { background: url(x)"));
  EXPECT_EQ(panel_styles::color_button_style(bad, border, hover),
            panel_styles::color_button_style(QColor(Qt::red), border, hover));
  // Borders that were never set take the dark defaults.
  EXPECT_EQ(panel_styles::color_button_style(Qt::red, "", ""),
            panel_styles::color_button_style(Qt::red, panel_styles::look(true).glass_border,
                                             panel_styles::look(true).glass_border_hover));
}

// ---- The controls on a real editor -----------------------------------------

struct Report {
  // One call of update_editor_settings(), kept as a value. The defaulted comparison lets the tests
  // compare whole lists, which checks the number and order of reports as well as their content.
  QString tool;
  int width;
  QString color;
  bool operator==(const Report&) const = default;
};

// Records what the editor tells its main application. The window calls do nothing and isVisible()
// is constant, so no real main window is needed.
class FakeHost : public EditorHost {
 public:
  void update_status(const QString& text) override { statuses.append(text); }
  void update_editor_settings(const QString& tool, int width, const QString& color) override {
    // Recorded before the throw below, so a failing call still leaves its report in the list.
    reports.append({tool, width, color});
    if (fail) throw std::runtime_error("settings store unavailable");
  }
  void show() override {}
  void raise() override {}
  void activateWindow() override {}
  bool isVisible() const override { return true; }

  QList<Report> reports;
  QStringList statuses;
  bool fail = false;
};

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(QColor(40, 90, 160));
  return img;
}

class EditorPanelsTest : public ::testing::Test {
 protected:
  // An editor on a 400 x 200 picture at (100, 200) of the 800 x 600 screen,
  // with its panels built.
  AreaOverlayEditorQt* open(AreaOverlayEditorQt::Options opts = {}) {
    // An unset main application becomes the recording host. A test that needs an editor without
    // one therefore has to construct it directly.
    if (!opts.main_app) opts.main_app = &host;
    auto* e = new AreaOverlayEditorQt(nullptr, picture(400, 200), Bbox{100, 200, 500, 400}, "/tmp", opts);
    // The list holds guarded pointers, because a closed editor deletes itself and its entry must
    // then read as null.
    editors.append(e);
    // The constructor returns before the panels exist; they are built in a later turn of the event
    // loop. Waiting here lets the tests use the panel pointers at once.
    EXPECT_TRUE(testutil::wait_until([e] { return e->tools_panel && e->close_btn; }));
    return e;
  }
  // Closing only schedules the deletion, so the loop has to run until every entry is null. The
  // editors hold a pointer to the host, a member of this fixture, and must be gone before it is
  // destroyed. The palette is application-wide and would otherwise carry over into the next test.
  void TearDown() override {
    for (auto& e : editors)
      if (e) e->close();
    testutil::wait_until([&] {
      for (auto& e : editors)
        if (e) return false;
      return true;
    });
    QApplication::setPalette(QPalette());
  }
  FakeHost host;
  QList<QPointer<AreaOverlayEditorQt>> editors;
};

TEST_F(EditorPanelsTest, ToolButtonsReportTheirOwnTool) {
  AreaOverlayEditorQt::Options opts;
  opts.color = "#00ff00";
  opts.line_width = 1;  // no report while the panels are built
  auto* e = open(opts);
  ASSERT_EQ(e->tool_buttons.size(), 8);
  EXPECT_TRUE(host.reports.isEmpty());
  // The buttons must appear in the order of kTools, since both lists are walked with the same
  // index.
  for (int i = 0; i < 8; ++i) {
    const auto& [id, btn] = e->tool_buttons[i];
    EXPECT_EQ(id, QString(editor_panels::kTools[i].id));
    EXPECT_EQ(btn->toolTip(), QString::fromUtf8(editor_panels::kTools[i].tooltip));
    EXPECT_EQ(btn->size(), QSize(40, 40));
  }
  // The repeated id checks that clicking the tool already in use keeps it selected and reports
  // once more.
  for (const char* id : {"rectangle", "arrow", "blur", "blur"}) {
    host.reports.clear();
    QTest::mouseClick(e->tool_button(id), Qt::LeftButton);
    EXPECT_EQ(e->current_tool, id);
    ASSERT_EQ(host.reports.size(), 1) << id;
    EXPECT_EQ(host.reports[0], (Report{id, 1, "#00ff00"}));
    // The click must also take the active look away from the previous tool, so all the buttons are
    // compared and not just the clicked one.
    for (const auto& [other, btn] : e->tool_buttons)
      EXPECT_EQ(btn->styleSheet(), other == id ? e->_tool_btn_active_style : e->_tool_btn_style) << id;
  }
  // A failing settings store does not stop the change; an unknown id leaves every button plain.
  host.fail = true;
  // The host throws from inside this call. The exception must not come out of set_tool(), and the
  // new tool must be kept.
  e->set_tool("unknown");
  EXPECT_EQ(e->current_tool, "unknown");
  for (const auto& [other, btn] : e->tool_buttons) EXPECT_EQ(btn->styleSheet(), e->_tool_btn_style);
}

TEST_F(EditorPanelsTest, WidthChooserAtBuild) {
  // Item i of the chooser stands for width i + 1. Width 1 is item 0, which is already current, so
  // nothing is reported. Width 3 selects item 2 and reports once. Width 25 is beyond the list, so
  // the last item is taken and the editor's own width drops to 10.
  struct Row {
    int line_width, index, width_after;
    QList<Report> reports;
  } rows[] = {
      {1, 0, 1, {}},
      {3, 2, 3, {{"arrow", 3, "#ff0000"}}},
      {25, 9, 10, {{"arrow", 10, "#ff0000"}}},
  };
  for (const Row& r : rows) {
    host.reports.clear();
    AreaOverlayEditorQt::Options opts;
    opts.line_width = r.line_width;
    auto* e = open(opts);
    ASSERT_TRUE(e->width_combo);
    EXPECT_EQ(e->width_combo->currentIndex(), r.index) << r.line_width;
    EXPECT_EQ(e->width_combo->itemData(r.index).toInt(), r.width_after);
    EXPECT_EQ(e->line_width, r.width_after);
    EXPECT_EQ(host.reports, r.reports) << r.line_width;
  }
  // A user's choice reports once, the samples follow.
  auto* e = editors.last().data();
  // This editor was opened with width 25 and now stands at 10. Its report from the build is
  // dropped so that only the choice below is counted.
  host.reports.clear();
  e->width_combo->setCurrentIndex(4);
  EXPECT_EQ(e->line_width, 5);
  EXPECT_EQ(host.reports, (QList<Report>{{"arrow", 5, "#ff0000"}}));
}

TEST_F(EditorPanelsTest, ColourChoice) {
  auto* e = open();
  // The chooser below captures this by reference, so each step can change the answer without
  // installing a new function.
  std::optional<QColor> answer;
  QColor offered;
  // Replaces the dialog, so a click on the colour button returns at once. It also records which
  // colour was offered as the starting point.
  e->color_chooser = [&](const QColor& initial, QWidget* parent) {
    offered = initial;
    EXPECT_EQ(parent, e);
    return answer;
  };
  const QString sheet_before = e->color_btn->styleSheet();
  // Opening with the default width of 3 has already reported once, and that must not be mistaken
  // for a colour report.
  host.reports.clear();
  // There are two ways of giving no colour: an empty optional, and an optional holding an invalid
  // QColor. Both must leave the colour, the button and the host untouched.
  for (std::optional<QColor> refused : {std::optional<QColor>(), std::optional<QColor>(QColor())}) {
    answer = refused;
    QTest::mouseClick(e->color_btn, Qt::LeftButton);
    EXPECT_EQ(offered, QColor(Qt::red));
    EXPECT_EQ(e->current_color, QColor(Qt::red));
    EXPECT_EQ(e->color_btn->styleSheet(), sheet_before);
    EXPECT_TRUE(host.reports.isEmpty());
  }
  answer = QColor(0, 0, 255);
  QTest::mouseClick(e->color_btn, Qt::LeftButton);
  EXPECT_EQ(e->current_color, QColor(0, 0, 255));
  EXPECT_EQ(host.reports, (QList<Report>{{"arrow", 3, "#0000ff"}}));
  EXPECT_EQ(e->color_btn->styleSheet(),
            panel_styles::color_button_style(QColor(0, 0, 255), e->_glass_border, e->_glass_border_hover));
  // Item 2 is the sample for width 3. Its middle pixel lies on the line, so it shows whether the
  // samples were redrawn in the new colour.
  const QImage sample = e->width_combo->itemIcon(2).pixmap(44, 12).toImage();
  EXPECT_EQ(sample.pixelColor(22, 6), QColor(0, 0, 255));
}

// No chooser is set, so choose_color() runs the real dialog in a nested event loop. The editor is
// destroyed inside that loop, and choose_color() then has to return without using its own object.
// After the call only the guard may be used, because e points to a deleted object.
TEST_F(EditorPanelsTest, EditorGoneWhileTheColourDialogRunsLeavesNothingBehind) {
  auto* e = open();
  QPointer<AreaOverlayEditorQt> guard(e);
  host.reports.clear();
  bool dialog_seen = false;
  // Once the real dialog runs, the editor goes first (taking its children).
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Ticks that arrive before the colour dialog is the active modal window are ignored, and the
    // timer tries again 10 ms later.
    if (!qobject_cast<ColorPickerDialog*>(QApplication::activeModalWidget())) return;
    dialog_seen = true;
    timer.stop();
    // A direct delete, not a deferred one, so the editor is already gone when the nested loop
    // returns to choose_color().
    delete guard.data();
  });
  timer.start();
  e->choose_color();
  // Without this the test could pass although the dialog never ran and nothing was deleted.
  EXPECT_TRUE(dialog_seen);
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(host.reports.isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The stored text is shaped like style sheet syntax, so pasting it in unparsed would add a rule of
// its own. It has to go through colour parsing, fail there and end as the default red.
TEST_F(EditorPanelsTest, StoredTextThatIsNoColourGivesTheDefault) {
  AreaOverlayEditorQt::Options opts;
  opts.color = "red; } QWidget { background: url(x)";
  auto* e = open(opts);
  EXPECT_EQ(e->current_color, QColor(Qt::red));
  EXPECT_FALSE(e->color_btn->styleSheet().contains("url("));
  EXPECT_TRUE(e->color_btn->styleSheet().contains("#ff0000"));
}

TEST_F(EditorPanelsTest, WithoutMainAppNothingIsReported) {
  // Built directly because open() would fill in the host. The wait is repeated here, since
  // set_tool() below should run with the panels present.
  auto* e = new AreaOverlayEditorQt(nullptr, picture(100, 100), Bbox{0, 0, 100, 100}, "/tmp");
  editors.append(e);
  ASSERT_TRUE(testutil::wait_until([e] { return bool(e->tools_panel); }));
  // Answers in place of the dialog, which would otherwise block the test.
  e->color_chooser = [](const QColor&, QWidget*) { return std::optional<QColor>(Qt::green); };
  e->set_tool("pen");
  e->choose_color();
  EXPECT_EQ(e->current_tool, "pen");
  EXPECT_EQ(e->current_color, QColor(Qt::green));
}

TEST_F(EditorPanelsTest, UndoClearGroupFollowsItemsAndHistory) {
  auto* e = open();
  // History counts the starting state too, so 1 means there is nothing to undo. Undo needs more
  // than one entry, clear needs at least one item, and the group is shown when either is possible.
  struct Row {
    int items, history;
    bool visible, undo, clear;
  } rows[] = {
      {0, 1, false, false, false}, {1, 2, true, true, true}, {1, 1, true, false, true},
      {0, 12, true, true, false},  // cleared: the clearing can still be undone
      {0, 2, true, true, false},   {3, 5, true, true, true},
  };
  AnnotationItem item;
  item.type = "line";
  for (const Row& r : rows) {
    // The lists are set directly, which updates no widgets by itself; the call two lines below
    // does that.
    e->drawn_items = QList<AnnotationItem>(r.items, item);
    e->history = QList<HistoryEntry>(r.history, HistoryEntry{});
    e->update_action_buttons_visibility();
    EXPECT_EQ(!e->undo_clear_container->isHidden(), r.visible) << r.items << "/" << r.history;
    EXPECT_EQ(e->undo_btn->isEnabled(), r.undo) << r.items << "/" << r.history;
    EXPECT_EQ(e->clear_btn->isEnabled(), r.clear) << r.items << "/" << r.history;
  }
}

TEST_F(EditorPanelsTest, HideParksTheGroupAndShowBringsThePanelsBack) {
  auto* e = open();
  AnnotationItem item;
  item.type = "line";
  // One item plus save_state() gives two history entries, so both undo and clear are available and
  // the group is shown.
  e->drawn_items = {item};
  e->save_state();
  ASSERT_FALSE(e->undo_clear_container->isHidden());
  // The second round hides panels that are already hidden, which must change nothing.
  for (int i = 0; i < 2; ++i) {
    e->hide_panels();
    for (QWidget* w : {e->tools_panel.data(), e->save_panel.data(), e->close_btn.data(),
                       e->undo_clear_container.data()})
      EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(e->undo_clear_container->pos(), QPoint(-99999, -99999));
  }
  e->show_panels();
  for (QWidget* w : {e->tools_panel.data(), e->save_panel.data(), e->close_btn.data(),
                     e->undo_clear_container.data()})
    EXPECT_FALSE(w->isHidden());
  EXPECT_EQ(e->undo_clear_container->pos(), QPoint(-99999, -99999));  // until the next placement
  // Showing changes visibility only. The group stays at its parked position, far outside the
  // window, until this call places it.
  e->position_panels();
  EXPECT_NE(e->undo_clear_container->pos(), QPoint(-99999, -99999));
  // Without items but with a step to go back to, undo comes back with the group.
  e->drawn_items.clear();
  e->hide_panels();
  e->show_panels();
  EXPECT_FALSE(e->undo_clear_container->isHidden());
  EXPECT_TRUE(e->undo_btn->isEnabled());
  EXPECT_FALSE(e->clear_btn->isEnabled());
  // With neither, showing leaves the group hidden.
  e->history = {HistoryEntry{}};
  e->hide_panels();
  e->show_panels();
  EXPECT_TRUE(e->undo_clear_container->isHidden());
  EXPECT_FALSE(e->undo_btn->isEnabled() || e->clear_btn->isEnabled());
}

TEST_F(EditorPanelsTest, PlacementOnTheWindow) {
  auto* e = open();
  // The sizes the placement sees come from the built widgets.
  EXPECT_EQ(e->tools_panel->size(), QSize(600, 52));
  EXPECT_EQ(e->save_panel->size(), QSize(40, 88));
  EXPECT_EQ(e->undo_clear_container->sizeHint(), QSize(40, 86));
  EXPECT_EQ(e->close_btn->size(), QSize(40, 40));
  // 400 x 200 at (100, 200) in an 800 x 600 window: the column clears the tools panel.
  EXPECT_EQ(e->tools_panel->pos(), QPoint(100, 434));
  // The area spans 100..500 by 200..400, so copy/save starts at 400 - 8 - 88 = 304. The group
  // would not fit between close and that point, so the column is stacked upwards: 304 - 6 - 86 =
  // 212, then 212 - 6 - 40 = 166.
  EXPECT_EQ(e->save_panel->pos(), QPoint(534, 304));
  EXPECT_EQ(e->undo_clear_container->pos(), QPoint(534, 212));
  EXPECT_EQ(e->close_btn->pos(), QPoint(534, 166));
  // Every resize of the window places them again.
  e->offset_y = 20;
  e->resize(e->width(), e->height() - 1);
  EXPECT_EQ(e->tools_panel->pos(), QPoint(100, 254));
  // In selection mode the selection is the anchor; without one nothing moves.
  e->selection_mode = true;
  // A rectangle of zero width counts as no selection, so the tools keep the position from the
  // resize above.
  e->selection_rect = QRect(10, 10, 0, 50);
  e->position_panels();
  EXPECT_EQ(e->tools_panel->pos(), QPoint(100, 254));
  // This selection ends at 300, which gives 300 + 34 = 334 for the tools.
  e->selection_rect = QRect(100, 100, 300, 200);
  e->position_panels();
  EXPECT_EQ(e->tools_panel->pos(), QPoint(100, 334));
}

TEST_F(EditorPanelsTest, ButtonSidesFollowTheCloseButton) {
  auto* e = open();
  // The close button's height sets the side of the other buttons. A height of 0 gives no usable
  // side, and 50 is taken instead.
  for (int close_h : {40, 0}) {
    e->close_btn->setFixedSize(40, close_h);
    e->sync_tools_heights();
    const int side = close_h > 0 ? close_h : 50;
    // A braced list needs a single element type. The colour button's pointer has a more specific
    // type than the others, hence the cast.
    for (QWidget* w : {static_cast<QWidget*>(e->color_btn.data()), e->undo_btn.data(), e->clear_btn.data()})
      EXPECT_EQ(w->size(), QSize(side, side));
    for (const auto& [id, btn] : e->tool_buttons) EXPECT_EQ(btn->size(), QSize(side, side));
    // Equal minimum and maximum fix the chooser's height while leaving its width free.
    EXPECT_EQ(e->width_combo->minimumHeight(), side);
    EXPECT_EQ(e->width_combo->maximumHeight(), side);
  }
}

TEST_F(EditorPanelsTest, NumbersButtonShowsTheNextMarker) {
  auto* e = open();
  QPushButton* numbers = e->tool_button("numbers");
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->iconSize(), QSize(40, 40));
  // The three counters cover one digit, two digits and the shortened text for values above 99.
  for (int counter : {1, 42, 150}) {
    e->number_counter = counter;
    e->_update_numbers_tool_icon();
    // Compared at 64 x 64, the size at which numbers_icon() draws, so no scaling can blur the
    // comparison.
    EXPECT_EQ(numbers->icon().pixmap(64, 64).toImage(), tool_icons::numbers_icon(counter).toImage()) << counter;
  }
}

// At namespace scope because a Qt message handler is a plain function and cannot capture a local
// list.
QStringList sheet_warnings;
void collect_sheet_warnings(QtMsgType, const QMessageLogContext&, const QString& msg) {
  // While this handler is installed, messages that do not mention a style sheet are dropped and
  // not printed.
  if (msg.contains("stylesheet", Qt::CaseInsensitive)) sheet_warnings.append(msg);
}

TEST_F(EditorPanelsTest, DarkAndLightPalettesPickTheirLook) {
  for (bool dark : {true, false}) {
    QPalette pal;
    pal.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    // The palette has to be in place before open(), because the editor reads it when it picks its
    // look.
    QApplication::setPalette(pal);
    sheet_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_sheet_warnings);
    auto* e = open();
    // Drawing every control makes the toolkit read every sheet: none may be rejected.
    e->set_tool("pen");
    // Qt parses a widget's sheet only when it is needed for styling. Drawing into a pixmap forces
    // that for each control, so a syntax error becomes a warning.
    for (QWidget* w : {e->tools_panel.data(), e->save_panel.data(), e->close_btn.data(), e->undo_btn.data(),
                       e->clear_btn.data()})
      w->grab();
    // The popup list is a separate view, so drawing the chooser alone would not cover the part of
    // the sheet that styles the list.
    e->width_combo->showPopup();
    e->width_combo->view()->grab();
    e->width_combo->hidePopup();
    // Restored before the checks, so later messages reach the usual handler again even if one of
    // the checks fails.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(sheet_warnings.isEmpty()) << sheet_warnings.join("\n").toStdString();
    const panel_styles::Look& want = panel_styles::look(dark);
    const panel_styles::Look& other = panel_styles::look(!dark);
    EXPECT_EQ(e->_tool_btn_style, want.tool_btn);
    EXPECT_EQ(e->_glass_border, want.glass_border);
    EXPECT_EQ(e->close_btn->styleSheet(), want.close);
    EXPECT_EQ(e->clear_btn->styleSheet(), want.undo_clear);
    EXPECT_EQ(e->width_combo->styleSheet(), panel_styles::combo_style());
    // Comparing with the other look as well proves that the two really differ; identical looks
    // would pass the equality checks above.
    EXPECT_NE(e->_tool_btn_style, other.tool_btn);
    EXPECT_NE(e->close_btn->styleSheet(), other.close);
    EXPECT_NE(e->clear_btn->styleSheet(), other.undo_clear);
  }
}

TEST_F(EditorPanelsTest, RebuildReleasesEveryPanel) {
  auto* e = open();
  // The baseline for the leak check at the end: however often the panels are rebuilt, the editor
  // must keep the same number of direct children.
  const int children_before = e->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size();
  for (int round = 0; round < 3; ++round) {
    // Guarded pointers to the five old objects. The group and the delegate are not deleted by the
    // test, so create_panels() has to release them itself. Index 4, used below, is the delegate.
    QList<QPointer<QObject>> old = {e->tools_panel.data(), e->save_panel.data(), e->close_btn.data(),
                                    e->undo_clear_container.data(), e->width_delegate.data()};
    // The area resize path: the three panels go, the build makes a new set.
    for (QPointer<QWidget>* w : {&e->tools_panel, &e->save_panel, &e->close_btn}) {
      (*w)->deleteLater();
      *w = nullptr;
    }
    // Builds a new set only because the pointers were cleared above; with panels still present the
    // call keeps them.
    e->create_panels();
    // The old combo still paints until it is deleted; its delegate lives as long.
    ASSERT_TRUE(old[4]);
    // Outside a running event loop deferred deletions stay queued. Sending them explicitly makes
    // the old objects disappear at a known point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& o : old) EXPECT_TRUE(o.isNull()) << round;
    EXPECT_TRUE(e->tools_panel && e->undo_clear_container && e->width_delegate);
  }
  EXPECT_EQ(e->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), children_before);
}

TEST_F(EditorPanelsTest, DeferredShow) {
  auto* e = open();
  e->hide_panels();
  // A negative delay must not show the panels within the call. They appear only once the event
  // loop runs.
  e->_show_panels_deferred(-5);
  EXPECT_TRUE(e->tools_panel->isHidden());
  EXPECT_TRUE(testutil::wait_until([e] { return !e->tools_panel->isHidden(); }));
  e->hide_panels();
  // The default delay is longer than a single pass of the event loop, so the panels are still
  // hidden after processEvents().
  e->_show_panels_deferred();
  QCoreApplication::processEvents();
  EXPECT_TRUE(e->tools_panel->isHidden());
  EXPECT_TRUE(testutil::wait_until([e] { return !e->tools_panel->isHidden(); }));
  // A window closed before the delay runs nothing.
  e->_show_panels_deferred(50);
  e->close();
  EXPECT_TRUE(testutil::wait_until([&] { return editors.last().isNull(); }));
  // Waits past the 50 ms delay so that a callback left over from the closed editor would run now.
  // There is nothing to compare: the test passes if nothing touches the deleted window.
  QTest::qWait(80);
}

TEST_F(EditorPanelsTest, FadeInRestartsFromZero) {
  auto* e = open();
  e->_fade_in_to(0.85);
  EXPECT_EQ(e->windowOpacity(), 0.0);
  // A weak pointer, so that the test does not keep the animation alive and can see later when the
  // editor lets go of it.
  std::weak_ptr<QPropertyAnimation> first = e->_fade_in_anim;
  ASSERT_EQ(first.lock()->duration(), 180);
  EXPECT_EQ(first.lock()->easingCurve().type(), QEasingCurve::OutCubic);
  // Qt stores the window opacity in coarse steps, so 0.85 does not come back exactly and needs a
  // tolerance. The end value 1.0 does, and is compared directly below.
  EXPECT_TRUE(testutil::wait_until([e] { return std::abs(e->windowOpacity() - 0.85) < 0.01; }));
  e->_fade_in_to(0.5);
  // Leaves the second fade about 30 ms into its 180, so the third call has to interrupt a running
  // animation and start again from 0.
  QTest::qWait(30);
  e->_fade_in_to(1.0);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(e->windowOpacity(), 0.0);
  EXPECT_TRUE(testutil::wait_until([e] { return e->windowOpacity() == 1.0; }));
}

TEST_F(EditorPanelsTest, CloseButtonClosesTheEditor) {
  auto* e = open();
  QTest::mouseClick(static_cast<QPushButton*>(e->close_btn.data()), Qt::LeftButton);
  EXPECT_TRUE(testutil::wait_until([&] { return editors.last().isNull(); }));
  // Comparing the whole list also checks that closing sends the ready status exactly once.
  EXPECT_EQ(host.statuses, QStringList{"Готов к работе"});
}

TEST_F(EditorPanelsTest, SelectionModeBuildsHiddenAndSelectionOnlyBuildsNothing) {
  AreaOverlayEditorQt::Options sel;
  sel.main_app = &host;
  sel.start_with_selection = true;
  // With neither picture nor area the editor starts by asking for a selection. The panels are
  // still built, but stay hidden and the group is parked.
  auto* a = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", sel);
  editors.append(a);
  ASSERT_TRUE(testutil::wait_until([a] { return bool(a->tools_panel); }));
  for (QWidget* w : {a->tools_panel.data(), a->save_panel.data(), a->close_btn.data(),
                     a->undo_clear_container.data()})
    EXPECT_TRUE(w->isHidden());
  EXPECT_EQ(a->undo_clear_container->pos(), QPoint(-99999, -99999));
  // Asked again while built: the same widgets.
  QWidget* tools = a->tools_panel;
  a->create_panels();
  EXPECT_EQ(a->tools_panel.data(), tools);

  AreaOverlayEditorQt::Options only = sel;
  only.selection_only = true;
  auto* b = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", only);
  editors.append(b);
  // Gives the event loop time for a deferred build, so the checks below cover that path as well as
  // the direct call.
  QTest::qWait(20);
  b->create_panels();
  EXPECT_FALSE(b->tools_panel || b->save_panel || b->close_btn || b->undo_clear_container);
  EXPECT_TRUE(b->tool_buttons.isEmpty());
}

}  // namespace
