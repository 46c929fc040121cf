// The colours the eye meets, held against tables of the expected values: text,
// background, border and accent colours of both themes in the settings dialog,
// the main window, the editor's panels and the recording frame's controls.
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/area_overlay_editor/panel_styles.h"
#include "app/core/area_record_overlay/styles.h"
#include "app/core/settings_window/style_sheets.h"
#include "app/ui/main_window.h"
#include "support/sheet_values.h"

namespace {

using testutil::normalised_value;
using testutil::sheet_value;

// One expected value per theme for a selector and property pair. The pointers are not owned: the
// tables fill them with string literals, which last for the whole run. Since expect_rows compares
// an absent value as strictly as a present one, a row with nullopt fails as soon as that theme's
// sheet starts to set the property.
struct Row {
  const char* selector;
  const char* property;
  std::optional<const char*> dark;  // nullopt: the sheet sets no such value
  std::optional<const char*> light;
};

// A sheet family: the sheet of each theme.
struct Family {
  const char* name;
  // Called once for each theme, with true for dark. A std::function lets a table hand over a plain
  // lambda as well as one that captures, such as the lambdas from pick or those around a member
  // pointer.
  std::function<QString(bool dark)> sheet;
  std::vector<Row> rows;
};

// Builds the text of a diagonal gradient with two stops, so that the fills table needs only its
// end colours. Both colours go in through a single arg call, which does not search the first
// colour's text for the second place marker. QLatin1String is enough because the colours are plain
// ASCII.
QString gradient(const char* from, const char* to) {
  return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
      .arg(QLatin1String(from), QLatin1String(to));
}

// Asks for the sheet once per theme and looks every row up in that text. The check is an EXPECT,
// so a wrong colour does not stop the loop and one run reports every row that differs in both
// themes.
void expect_rows(const Family& f) {
  for (const bool dark : {true, false}) {
    const QString sheet = f.sheet(dark);
    for (const Row& r : f.rows) {
      const std::optional<const char*> want = dark ? r.dark : r.light;
      // The lookup stays optional up to the comparison: an empty optional equals only another
      // empty one, so a property that is not set can't pass for one set to an empty text.
      const std::optional<QString> got = sheet_value(sheet, QString::fromUtf8(r.selector), QString::fromUtf8(r.property));
      // The expected text goes through normalised_value, while what sheet_value returns is
      // compared as it comes. Both helpers therefore have to agree on one spelling; a change to
      // one of them alone would fail rows whose colours are right. The explicit optional type is
      // needed because the other branch is nullopt.
      const std::optional<QString> expected =
          want ? std::optional<QString>(normalised_value(QString::fromUtf8(*want))) : std::nullopt;
      // All tables share this one line, so the line number of a failure says nothing about the
      // row. The message has to name family, theme, selector and property, and shows the value
      // that was found.
      EXPECT_EQ(got, expected) << f.name << (dark ? " dark: " : " light: ") << r.selector << " " << r.property
                               << " is " << (got ? got->toStdString() : "not set");
    }
  }
}

// The expected values are written out here and not taken from the program's constants, so a
// changed colour fails until this table is changed with it. The selected entry of the drop-down
// list has a text colour of its own in the light sheet only.
TEST(LookValues, SettingsDialog) {
  expect_rows({"settings dialog",
               [](bool dark) { return settings_style_sheet(dark); },
               {
                   {"QDialog", "background", "transparent", "transparent"},
                   {"QWidget", "color", "#c9d1d9", "#24292f"},
                   {"QLabel", "color", "#c9d1d9", "#24292f"},
                   {"#footerFrame", "background", "rgba(255, 255, 255, 0.05)", "rgba(255, 255, 255, 0.20)"},
                   {"#footerFrame", "border-top", "1px solid rgba(255, 255, 255, 22)", "1px solid rgba(255, 255, 255, 74)"},
                   {"#modernCard", "background", "rgba(255, 255, 255, 0.015)", "rgba(255, 255, 255, 0.06)"},
                   {"#modernCard", "border", "1px solid rgba(255, 255, 255, 12)", "1px solid rgba(255, 255, 255, 42)"},
                   {"#versionCard QLabel", "color", "#8b949e", "#57606a"},
                   {"QCheckBox", "color", "#c9d1d9", "#24292f"},
                   {"QCheckBox::indicator", "border", "2px solid #484f58", "2px solid #d0d7de"},
                   {"QCheckBox::indicator", "background-color", "rgba(13, 17, 23, 0.20)", "rgba(255, 255, 255, 0.30)"},
                   {"QCheckBox::indicator:hover", "border-color", "#58a6ff", "#0969da"},
                   {"QCheckBox::indicator:checked", "background-color", "#238636", "#0969da"},
                   {"QCheckBox::indicator:checked", "border-color", "#238636", "#0969da"},
                   {"QComboBox", "border", "1px solid #30363d", "1px solid #d0d7de"},
                   {"QComboBox", "color", "#c9d1d9", "#24292f"},
                   {"QComboBox:focus", "border-color", "#58a6ff", "#0969da"},
                   {"QComboBox::down-arrow", "border-top", "5px solid #8b949e", "5px solid #57606a"},
                   {"QComboBox QAbstractItemView", "background-color", "rgba(22, 27, 34, 0.92)", "#ffffff"},
                   {"QComboBox QAbstractItemView", "color", "#c9d1d9", "#24292f"},
                   {"QComboBox QAbstractItemView", "selection-background-color", "#388bfd", "#0969da"},
                   {"QComboBox QAbstractItemView::item:selected", "color", std::nullopt, "#ffffff"},
                   {"QLineEdit", "border", "1px solid #30363d", "1px solid #d0d7de"},
                   {"QLineEdit", "color", "#c9d1d9", "#24292f"},
                   {"QLineEdit:focus", "border-color", "#58a6ff", "#0969da"},
                   {"QPushButton", "background", "rgba(255,255,255,0.08)", "rgba(255,255,255,0.18)"},
                   {"QPushButton", "color", "#ffffff", "#0f172a"},
                   {"QPushButton", "border", "1px solid rgba(255,255,255,0.16)", "1px solid rgba(15,23,42,0.08)"},
                   {"QPushButton#themeButton:checked", "color", "#ffffff", "#0f172a"},
                   {"QPushButton#themeButton:checked", "border", "2px solid rgba(160,220,255,0.95)",
                    "2px solid rgba(35,100,200,0.45)"},
                   {"#saveButton", "color", "#ffffff", "#0f172a"},
                   {"QScrollBar:vertical", "background-color", "#0d1117", "#f6f8fa"},
                   {"QScrollBar::handle:vertical", "background-color", "#30363d", "#d0d7de"},
               }});
}

// The glass panel's gradients have four stops in the dark theme and three in the light one, so
// they are written out in full instead of through gradient(). Long values are split into adjacent
// literals, which the compiler joins: a space at the seam has to stand inside one of the pieces.
TEST(LookValues, MainWindow) {
  expect_rows({"main window",
               [](bool dark) {
                 // Both sheets come from static functions, so the colours are read without
                 // building a window.
                 return dark ? ScreenCaptureMainWindow::dark_style_sheet() : ScreenCaptureMainWindow::light_style_sheet();
               },
               {
                   {"QMainWindow", "background-color", "transparent", "transparent"},
                   {"QWidget#glassPanel", "background",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 70), stop:0.35 rgba(255, 255, "
                    "255, 35), stop:0.7 rgba(0, 0, 0, 22), stop:1 rgba(0, 0, 0, 45))",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 210), stop:0.6 rgba(255, 255, "
                    "255, 165), stop:1 rgba(220, 230, 245, 190))"},
                   {"QWidget#glassPanel", "border", "1px solid rgba(255, 255, 255, 80)", "1px solid rgba(255, 255, 255, 210)"},
                   {"QWidget", "color", "#c9d1d9", "#24292f"},
                   {"QLabel", "color", "#c9d1d9", "#24292f"},
                   {"QLabel a", "color", "#58a6ff", "#0969da"},
                   {"QLabel a:hover", "color", "#79c0ff", "#0550ae"},
                   {"QPushButton", "color", "#ffffff", "#0f172a"},
                   {"QPushButton", "border", "1px solid rgba(255,255,255,0.42)", "1px solid rgba(15,23,42,0.2)"},
                   {"QPushButton", "background",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.28), stop:1 rgba(255,255,255,0.12))",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.8), stop:1 rgba(230,246,255,0.45))"},
                   {"QPushButton:hover", "border", "1px solid rgba(255,255,255,0.65)", "1px solid rgba(15,23,42,0.3)"},
                   {"QPushButton#stop_btn", "color", std::nullopt, "#ffffff"},
                   {"QPushButton#stop_btn", "border", "1px solid rgba(255,255,255,0.5)", "1px solid rgba(211,47,47,0.4)"},
                   {"QPushButton#stop_btn", "background",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,87,74,0.7), stop:1 rgba(211,47,47,0.32))",
                    "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,107,94,0.32), stop:1 rgba(211,47,47,0.16))"},
               }});
}

// Checks each button's sheet in two passes, first text and border through expect_rows, then the
// background against a gradient made from two colours. The border colours of the glass follow at
// the end, as they are bare colour values and not sheets with selectors.
TEST(LookValues, EditorPanels) {
  using panel_styles::look;
  const struct {
    const char* name;
    // A pointer to a member of Look and not a text: one entry can then read the same button's
    // sheet from the dark and from the light look.
    QString panel_styles::Look::*sheet;
    std::vector<Row> rows;
  } buttons[] = {
      {"tool button", &panel_styles::Look::tool_btn,
       {{"QPushButton", "color", "#ffffff", "#0f172a"},
        {"QPushButton", "border", "1px solid rgba(210,230,255,0.52)", "1px solid rgba(15,23,42,0.18)"},
        {"QPushButton:hover", "border", "1px solid rgba(225,238,255,0.7)", "1px solid rgba(15,23,42,0.28)"}}},
      {"current tool", &panel_styles::Look::tool_btn_active,
       {{"QPushButton", "color", "#ffffff", "#0f172a"},
        {"QPushButton", "border", "2px solid rgba(205,238,255,0.98)", "2px solid rgba(39,109,214,0.62)"},
        {"QPushButton:hover", "border", std::nullopt, "2px solid rgba(39,109,214,0.72)"}}},
      {"copy", &panel_styles::Look::copy,
       {{"QPushButton", "color", "white", "#0f172a"},
        {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(0,121,107,0.28)"}}},
      {"save", &panel_styles::Look::save,
       {{"QPushButton", "color", "white", "#0f172a"},
        {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(25,118,210,0.3)"}}},
      {"close", &panel_styles::Look::close,
       {{"QPushButton", "color", std::nullopt, "#0f172a"},
        {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(211,47,47,0.35)"}}},
      {"undo and clear", &panel_styles::Look::undo_clear,
       {{"QPushButton", "color", "#ffffff", "#0f172a"},
        {"QPushButton", "border", "1px solid rgba(210,230,255,0.52)", "1px solid rgba(15,23,42,0.18)"},
        {"QPushButton:disabled", "color", "rgba(225,235,250,0.6)", "rgba(15,23,42,0.45)"},
        {"QPushButton:disabled", "border", "1px solid rgba(190,210,235,0.4)", "1px solid rgba(15,23,42,0.18)"}}},
  };
  // The lambda returns a QString by value, so the sheet does not depend on how long the look
  // lives. Capturing b by reference is enough because expect_rows calls the lambda before the loop
  // moves on.
  for (const auto& b : buttons) expect_rows({b.name, [&b](bool dark) { return look(dark).*(b.sheet); }, b.rows});
  // Backgrounds, as gradients of two stops.
  const struct {
    const char* name;
    QString panel_styles::Look::*sheet;
    // First and last stop of each theme's gradient. For "copy" in the dark theme they give "stop:0
    // rgba(0,171,156,0.7), stop:1 rgba(0,121,107,0.3)".
    const char *dark_from, *dark_to, *light_from, *light_to;
  } fills[] = {
      {"tool button", &panel_styles::Look::tool_btn, "rgba(36,50,72,0.82)", "rgba(20,30,46,0.72)",
       "rgba(255,255,255,0.7)", "rgba(230,244,255,0.35)"},
      {"current tool", &panel_styles::Look::tool_btn_active, "rgba(110,195,255,0.78)", "rgba(44,124,230,0.56)",
       "rgba(126,201,255,0.58)", "rgba(54,128,224,0.32)"},
      {"copy", &panel_styles::Look::copy, "rgba(0,171,156,0.7)", "rgba(0,121,107,0.3)", "rgba(0,171,156,0.25)",
       "rgba(0,121,107,0.12)"},
      {"save", &panel_styles::Look::save, "rgba(63,169,255,0.7)", "rgba(25,118,210,0.3)", "rgba(63,169,255,0.28)",
       "rgba(25,118,210,0.12)"},
      {"close", &panel_styles::Look::close, "rgba(255,87,74,0.7)", "rgba(211,47,47,0.3)", "rgba(255,107,94,0.3)",
       "rgba(211,47,47,0.14)"},
  };
  for (const auto& f : fills) {
    // An optional equals a plain value only when it holds one, so a sheet without any background
    // fails here as well.
    EXPECT_EQ(sheet_value(look(true).*(f.sheet), "QPushButton", "background"),
              normalised_value(gradient(f.dark_from, f.dark_to)))
        << f.name << " dark";
    EXPECT_EQ(sheet_value(look(false).*(f.sheet), "QPushButton", "background"),
              normalised_value(gradient(f.light_from, f.light_to)))
        << f.name << " light";
  }
  // These four are compared letter by letter, without normalised_value, so even a space after a
  // comma would fail. In both themes the hover colour keeps the tone and raises the opacity: 0.45
  // to 0.85 in dark, 0.25 to 0.45 in light.
  EXPECT_EQ(look(true).glass_border, "rgba(255,255,255,0.45)");
  EXPECT_EQ(look(true).glass_border_hover, "rgba(255,255,255,0.85)");
  EXPECT_EQ(look(false).glass_border, "rgba(15,23,42,0.25)");
  EXPECT_EQ(look(false).glass_border_hover, "rgba(15,23,42,0.45)");
}

TEST(LookValues, RecordingFrameControls) {
  namespace s = record_frame::styles;
  // Turns a pair of constant sheets into the function of the theme that a Family needs. The inner
  // lambda copies both pointers, since the parameters of pick are gone by the time expect_rows
  // calls it.
  const auto pick = [](const char* dark, const char* light) {
    return [dark, light](bool d) { return QString::fromUtf8(d ? dark : light); };
  };
  expect_rows({"start button",
               pick(s::kPrimaryDark, s::kPrimaryLight),
               {{"QPushButton", "background", "qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(63,169,255,0.7), stop:1 rgba(25,118,210,0.3))",
                 "qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(63,169,255,0.28), stop:1 rgba(25,118,210,0.12))"},
                {"QPushButton", "color", "white", "#0f172a"},
                {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(25,118,210,0.3)"},
                {"QPushButton:hover", "border", "1px solid rgba(255,255,255,0.6)", "1px solid rgba(25,118,210,0.4)"}}});
  expect_rows({"stop button",
               pick(s::kDangerDark, s::kDangerLight),
               {{"QPushButton", "background", "qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,87,74,0.7), stop:1 rgba(211,47,47,0.3))",
                 "qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(255,107,94,0.3), stop:1 rgba(211,47,47,0.14))"},
                {"QPushButton", "color", "white", "#0f172a"},
                {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(211,47,47,0.35)"}}});
  // The dark sheet of this button sets no text colour, unlike those of the start and stop buttons,
  // so the row expects nullopt there.
  expect_rows({"close button",
               pick(s::kIconDangerDark, s::kIconDangerLight),
               {{"QPushButton", "color", std::nullopt, "#0f172a"},
                {"QPushButton", "border", "1px solid rgba(255,255,255,0.4)", "1px solid rgba(211,47,47,0.35)"}}});
  // The click-colour button has no finished sheet: the chosen colour is placed between a head and
  // a tail that differ per theme. The three pieces must join into one valid rule, which is why the
  // lookup runs on the joined text.
  const auto colour_button = [](bool dark) {
    return QString::fromUtf8(dark ? s::kColorPickerDarkHead : s::kColorPickerLightHead) + "#ffeb3b" +
           QString::fromUtf8(dark ? s::kColorPickerDarkTail : s::kColorPickerLightTail);
  };
  // The text colour is the inserted #ffeb3b in both themes, while the border still follows the
  // theme. The first row thus proves that head and tail close correctly around the colour.
  expect_rows({"click-colour button",
               colour_button,
               {{"QPushButton", "color", "#ffeb3b", "#ffeb3b"},
                {"QPushButton", "border", "1px solid rgba(210,230,255,0.52)", "1px solid rgba(15,23,42,0.18)"},
                {"QPushButton:hover", "border", "1px solid rgba(225,238,255,0.7)", "1px solid rgba(15,23,42,0.28)"}}});
}

}  // namespace
