/*
 * Generates the dark and the light style sheet of the settings dialog from one table of rules.
 * Each rule pairs a selector with properties that hold a value for both themes, so the two sheets
 * cannot drift apart in structure unnoticed. build() walks the table once per theme, picks the
 * matching value, leaves out what that theme lacks and writes the rest as style sheet text. The
 * check mark is the one value that is made in code, swapped in for a marker while the text is
 * written. Both results are cached, so later calls hand out finished strings.
 */
#include "app/core/settings_window/style_sheets.h"

#include <QByteArray>

namespace {

// One property of a rule; nullptr where a sheet leaves it out.
struct Prop {
  // The strings are literals with static lifetime and are not owned. The name is needed in every
  // row; either value may be null, and build() then drops the property from that sheet alone.
  const char* name;
  const char* dark;
  const char* light;
};

struct Rule {
  const char* selector;
  // An initializer_list is only a view of its elements. They live as long as kRules because the
  // rows are written inside its own braces; a Rule assembled from a function's local braces and
  // kept longer would point at dead storage.
  std::initializer_list<Prop> props;
};

// Recognised by its address, not its text, so a row must name this constant. The same characters
// typed as a separate literal need not share the address and could end up in the sheet as they
// stand. It holds the place of a value that has to be computed and so cannot be a literal in the
// table.
constexpr const char* kCheckMark = "@CHECK_MARK@";

// Both sheets in one table, in cascade order.
const Rule kRules[] = {
    {"QDialog", {{"background", "transparent", "transparent"}}},
    {"#footerFrame",
     {{"background", "rgba(255, 255, 255, 0.05)", "rgba(255, 255, 255, 0.20)"},
      {"border-top", "1px solid rgba(255, 255, 255, 22)", "1px solid rgba(255, 255, 255, 74)"},
      {"border-radius", "12px", "12px"}}},
    {"QScrollArea", {{"background-color", "transparent", "transparent"}, {"border", "none", "none"}}},
    {"QWidget", {{"background-color", "transparent", "transparent"}, {"color", "#c9d1d9", "#24292f"}}},
    {"#modernCard",
     {{"background", "rgba(255, 255, 255, 0.015)", "rgba(255, 255, 255, 0.06)"},
      {"border", "1px solid rgba(255, 255, 255, 12)", "1px solid rgba(255, 255, 255, 42)"},
      {"border-radius", "14px", "14px"},
      {"padding", "0px", "0px"}}},
    {"#versionCard",
     {{"background", "rgba(255, 255, 255, 0.012)", "rgba(255, 255, 255, 0.05)"},
      {"border", "1px solid rgba(255, 255, 255, 10)", "1px solid rgba(255, 255, 255, 34)"},
      {"border-radius", "12px", "12px"}}},
    {"#versionCard QLabel", {{"color", "#8b949e", "#57606a"}}},
    {"QLabel", {{"color", "#c9d1d9", "#24292f"}, {"background-color", "transparent", "transparent"}}},
    // Check boxes
    {"QCheckBox",
     {{"color", "#c9d1d9", "#24292f"},
      {"font-size", "11px", "11px"},
      {"padding", "8px 4px", "8px 4px"},
      {"background-color", "transparent", "transparent"},
      {"spacing", "8px", "8px"}}},
    {"QCheckBox:hover",
     {{"background-color", "rgba(56, 139, 253, 0.1)", "rgba(9, 105, 218, 0.08)"}, {"border-radius", "6px", "6px"}}},
    {"QCheckBox::indicator",
     {{"width", "18px", "18px"},
      {"height", "18px", "18px"},
      {"border", "2px solid #484f58", "2px solid #d0d7de"},
      {"border-radius", "4px", "4px"},
      {"background-color", "rgba(13, 17, 23, 0.20)", "rgba(255, 255, 255, 0.30)"}}},
    {"QCheckBox::indicator:hover",
     {{"border-color", "#58a6ff", "#0969da"}, {"background-color", "#161b22", "rgba(246, 248, 250, 0.36)"}}},
    {"QCheckBox::indicator:checked",
     {{"background-color", "#238636", "#0969da"}, {"border-color", "#238636", "#0969da"}, {"image", kCheckMark, nullptr}}},
    // Combo box and its list
    {"QComboBox",
     {{"padding", "8px 12px", "8px 12px"},
      {"border", "1px solid #30363d", "1px solid #d0d7de"},
      {"border-radius", "6px", "6px"},
      {"background-color", "rgba(13, 17, 23, 0.18)", "rgba(255, 255, 255, 0.28)"},
      {"color", "#c9d1d9", "#24292f"},
      {"min-height", "18px", "18px"},
      {"font-size", "11px", "11px"}}},
    {"QComboBox:hover",
     {{"border-color", "#58a6ff", "#0969da"}, {"background-color", "rgba(22, 27, 34, 0.24)", "rgba(246, 248, 250, 0.34)"}}},
    {"QComboBox:focus",
     {{"border-color", "#58a6ff", "#0969da"}, {"background-color", "rgba(13, 17, 23, 0.22)", "rgba(255, 255, 255, 0.34)"}}},
    {"QComboBox::drop-down",
     {{"border", "none", "none"}, {"padding-right", "12px", "12px"}, {"width", "20px", "20px"}}},
    {"QComboBox::down-arrow",
     {{"image", "none", "none"},
      {"border-left", "4px solid transparent", "4px solid transparent"},
      {"border-right", "4px solid transparent", "4px solid transparent"},
      {"border-top", "5px solid #8b949e", "5px solid #57606a"},
      {"margin-right", "5px", "5px"}}},
    {"QComboBox QAbstractItemView",
     {{"background-color", "rgba(22, 27, 34, 0.92)", "#ffffff"},
      {"color", "#c9d1d9", "#24292f"},
      {"selection-background-color", "#388bfd", "#0969da"},
      {"selection-color", "#ffffff", "#ffffff"},
      {"border", "1px solid #30363d", "1px solid #d0d7de"},
      {"border-radius", "6px", "6px"},
      {"outline", "none", "none"},
      {"padding", "4px", "4px"}}},
    {"QComboBox QAbstractItemView::item",
     {{"padding", "8px 12px", "8px 12px"},
      {"border-radius", "4px", "4px"},
      {"min-height", "20px", "20px"},
      {"color", nullptr, "#24292f"}}},
    {"QComboBox QAbstractItemView::item:selected",
     {{"background-color", nullptr, "#0969da"}, {"color", nullptr, "#ffffff"}}},
    {"QComboBox QAbstractItemView::item:hover",
     {{"background-color", "#21262d", "rgba(9, 105, 218, 0.12)"}, {"color", nullptr, "#0b1f3a"}}},
    // Line edit
    {"QLineEdit",
     {{"padding", "8px 12px", "8px 12px"},
      {"border", "1px solid #30363d", "1px solid #d0d7de"},
      {"border-radius", "6px", "6px"},
      {"background-color", "rgba(13, 17, 23, 0.18)", "rgba(255, 255, 255, 0.28)"},
      {"color", "#c9d1d9", "#24292f"},
      {"min-height", "18px", "18px"},
      {"font-size", "11px", "11px"}}},
    {"QLineEdit:hover",
     {{"border-color", "#58a6ff", "#0969da"}, {"background-color", "rgba(22, 27, 34, 0.24)", "rgba(246, 248, 250, 0.34)"}}},
    {"QLineEdit:focus",
     {{"border-color", "#58a6ff", "#0969da"},
      {"border-width", "2px", "2px"},
      {"background-color", "rgba(13, 17, 23, 0.22)", "rgba(255, 255, 255, 0.34)"}}},
    // Push buttons
    {"QPushButton",
     {{"background", "rgba(255,255,255,0.08)", "rgba(255,255,255,0.18)"},
      {"color", "#ffffff", "#0f172a"},
      {"border", "1px solid rgba(255,255,255,0.16)", "1px solid rgba(15,23,42,0.08)"},
      {"border-radius", "10px", "10px"},
      {"padding", "8px 16px", "8px 16px"},
      {"font-weight", "600", "600"},
      {"font-size", "11px", "11px"}}},
    {"QPushButton:hover",
     {{"background", "rgba(255,255,255,0.12)", "rgba(255,255,255,0.26)"},
      {"border", "1px solid rgba(255,255,255,0.24)", "1px solid rgba(15,23,42,0.12)"}}},
    {"QPushButton:pressed", {{"background", "rgba(255,255,255,0.06)", "rgba(255,255,255,0.12)"}}},
    {"QPushButton:checked",
     {{"background", "rgba(96, 180, 255, 0.26)", "rgba(0, 120, 212, 0.18)"},
      {"border", "2px solid rgba(160,220,255,0.95)", "2px solid rgba(35,100,200,0.45)"}}},
    {"QPushButton#themeButton",
     {{"background", "rgba(255,255,255,0.08)", "rgba(255,255,255,0.18)"},
      {"color", "#ffffff", "#0f172a"},
      {"border", "1px solid rgba(255,255,255,0.16)", "1px solid rgba(15,23,42,0.08)"},
      {"font-size", "13px", "13px"}}},
    {"QPushButton#themeButton:hover",
     {{"background", "rgba(255,255,255,0.12)", "rgba(255,255,255,0.26)"},
      {"border", "1px solid rgba(255,255,255,0.24)", "1px solid rgba(15,23,42,0.12)"}}},
    {"QPushButton#themeButton:checked",
     {{"background", "rgba(96, 180, 255, 0.26)", "rgba(0, 120, 212, 0.18)"},
      {"color", "#ffffff", "#0f172a"},
      {"border", "2px solid rgba(160,220,255,0.95)", "2px solid rgba(35,100,200,0.45)"},
      {"font-weight", "bold", "bold"}}},
    {"QPushButton#themeButton:checked:hover",
     {{"background", "rgba(96, 180, 255, 0.34)", "rgba(0, 120, 212, 0.24)"}}},
    {"#cancelButton, #saveButton",
     {{"background", "rgba(255,255,255,0.08)", "rgba(255,255,255,0.18)"},
      {"color", "#ffffff", "#0f172a"},
      {"border", "1px solid rgba(255,255,255,0.16)", "1px solid rgba(15,23,42,0.08)"}}},
    {"#cancelButton:hover, #saveButton:hover",
     {{"background", "rgba(255,255,255,0.12)", "rgba(255,255,255,0.26)"},
      {"border", "1px solid rgba(255,255,255,0.24)", "1px solid rgba(15,23,42,0.12)"}}},
    {"#cancelButton:pressed, #saveButton:pressed",
     {{"background", "rgba(255,255,255,0.06)", "rgba(255,255,255,0.12)"}}},
    // Vertical scroll bar
    {"QScrollBar:vertical",
     {{"background-color", "#0d1117", "#f6f8fa"}, {"width", "12px", "12px"}, {"border-radius", "6px", "6px"}}},
    {"QScrollBar::handle:vertical",
     {{"background-color", "#30363d", "#d0d7de"}, {"border-radius", "6px", "6px"}, {"min-height", "20px", "20px"}}},
    {"QScrollBar::handle:vertical:hover", {{"background-color", "#484f58", "#afb8c1"}}},
    {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", {{"height", "0px", "0px"}}},
};

// A white check mark on a transparent 16 by 16 canvas, as an inline image.
QString check_mark_url() {
  // Single quotes inside the SVG spare the C++ literal its escapes. The picture is plain text, so
  // changing its size means changing width, height and viewBox here along with the path.
  static const QByteArray svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
      "<path fill='#ffffff' d='M2.3 8.7a1 1 0 0 1 1.4-1.4L6.5 10.1l5.8-6.3a1 1 0 0 1 1.5 1.3"
      "l-6.5 7.1a1 1 0 0 1-1.5 0z'/></svg>";
  // Base64 output has no quotes, parentheses, semicolons or "#", all of which occur in or near SVG
  // text and could upset the style sheet parser inside an unquoted url(). It is pure ASCII, so the
  // Latin-1 conversion loses nothing.
  return QStringLiteral("url(data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64()) +
         QLatin1Char(')');
}

// Writes one complete sheet. The result depends on nothing but the flag and the constant table,
// which is what allows settings_style_sheet() to keep it for good.
QString build(bool dark) {
  QString out;
  // Table order becomes sheet order, and between selectors of equal weight Qt lets the later rule
  // win. A button that is both hovered and pressed takes the :pressed background because that row
  // follows :hover; swapping the two rows would hide the pressed look.
  for (const Rule& rule : kRules) {
    QString body;
    for (const Prop& p : rule.props) {
      const char* value = dark ? p.dark : p.light;
      // A null value means the theme has no such property, so nothing is written and an earlier or
      // more general rule still applies. The "image" of a checked box, for example, is written in
      // the dark sheet and skipped in the light one.
      if (!value) continue;
      // This compares pointers on purpose; see kCheckMark. Other values are copied unchanged, so a
      // typing error in the table reaches Qt's parser as it is.
      const QString text = value == kCheckMark ? check_mark_url() : QString::fromUtf8(value);
      body += QStringLiteral("    ") + QString::fromUtf8(p.name) + QStringLiteral(": ") + text + QStringLiteral(";\n");
    }
    // A rule can lose all its properties in one theme. The selected item of the combo list has two
    // light values and no dark ones, so the dark sheet gets no block for it instead of an empty
    // pair of braces.
    if (body.isEmpty()) continue;
    // For "QPushButton:pressed" in the light sheet this gives the selector, an opening brace, the
    // indented line "background: rgba(255,255,255,0.12);" and a closing brace on its own line. A
    // selector with a comma, such as the one for both footer buttons, is passed on whole and
    // covers both.
    out += QString::fromUtf8(rule.selector) + QStringLiteral(" {\n") + body + QStringLiteral("}\n");
  }
  return out;
}

}  // namespace

QString settings_style_sheet(bool dark) {
  // The first call builds both sheets, whichever is asked for, and the language makes that
  // initialisation safe across threads. Later calls return a QString that shares the cached data,
  // so switching themes costs no rebuilding here. The sheets stay fixed until the program ends.
  static const QString dark_sheet = build(true);
  static const QString light_sheet = build(false);
  return dark ? dark_sheet : light_sheet;
}
