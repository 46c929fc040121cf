/*
 * Builds the Qt style sheet texts for the editor's controls. Two builders fill a Look for the dark
 * and the light theme, with gradients written by grad(), and look() hands out one of the two
 * finished objects. The other functions return texts that do not depend on the theme, or derive a
 * sheet from a Look or a colour. Nothing here touches a widget; callers apply the strings.
 */
#include "app/core/area_overlay_editor/panel_styles.h"

namespace panel_styles {

namespace {

// Runs diagonally from the top-left to the bottom-right corner, since the coordinates are
// fractions of the filled box. The result holds no percent markers of its own, so it can be put
// into a larger template.
QString grad(const char* from, const char* to) {
  return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
      .arg(QLatin1String(from), QLatin1String(to));
}

Look make_dark() {
  Look l;
  // The markers take the gradients in order: %1 normal, %2 hover, %3 pressed. A pressed button is
  // usually hovered as well, and between rules of equal weight Qt takes the later one, so the
  // pressed rule must stay after the hover rule.
  l.tool_btn = QStringLiteral(
                   "QPushButton { background: %1; color: #ffffff; border: 1px solid rgba(210,230,255,0.52); "
                   "border-radius: 10px; font-weight: 600; font-size: 20px; }"
                   " QPushButton:hover { background: %2; border: 1px solid rgba(225,238,255,0.7); }"
                   " QPushButton:pressed { background: %3; }")
                   .arg(grad("rgba(36,50,72,0.82)", "rgba(20,30,46,0.72)"),
                        grad("rgba(50,66,92,0.88)", "rgba(28,40,58,0.8)"),
                        grad("rgba(26,36,52,0.9)", "rgba(16,24,38,0.82)"));
  // The chosen tool stands out by its blue fill and a border of 2 pixels, not 1. It has no pressed
  // rule, so pressing it keeps the hover or normal fill.
  l.tool_btn_active = QStringLiteral(
                          "QPushButton { background: %1; color: #ffffff; border: 2px solid rgba(205,238,255,0.98); "
                          "border-radius: 10px; font-weight: 600; font-size: 20px; }"
                          " QPushButton:hover { background: %2; }")
                          .arg(grad("rgba(110,195,255,0.78)", "rgba(44,124,230,0.56)"),
                               grad("rgba(132,206,255,0.84)", "rgba(58,138,240,0.62)"));
  // These two are bare colours, not style sheets: color_button_style places them inside its own
  // border rules.
  l.glass_border = QStringLiteral("rgba(255,255,255,0.45)");
  l.glass_border_hover = QStringLiteral("rgba(255,255,255,0.85)");
  // Hover changes the border along with the fill; pressed changes the fill alone, so the border
  // keeps the value from the rules before it.
  l.copy = QStringLiteral(
               "QPushButton { background: %1; color: white; border: 1px solid rgba(255,255,255,0.4); "
               "border-radius: 10px; font-size: 24px; }"
               " QPushButton:hover { background: %2; border: 1px solid rgba(255,255,255,0.6); }"
               " QPushButton:pressed { background: %3; }")
               .arg(grad("rgba(0,171,156,0.7)", "rgba(0,121,107,0.3)"),
                    grad("rgba(0,191,176,0.75)", "rgba(0,141,127,0.35)"),
                    grad("rgba(0,121,107,0.4)", "rgba(0,91,82,0.25)"));
  // Same template as the copy button with blue gradients; a change of radius or font size belongs
  // in both, or the two will no longer match.
  l.save = QStringLiteral(
               "QPushButton { background: %1; color: white; border: 1px solid rgba(255,255,255,0.4); "
               "border-radius: 10px; font-size: 24px; }"
               " QPushButton:hover { background: %2; border: 1px solid rgba(255,255,255,0.6); }"
               " QPushButton:pressed { background: %3; }")
               .arg(grad("rgba(63,169,255,0.7)", "rgba(25,118,210,0.3)"),
                    grad("rgba(93,189,255,0.75)", "rgba(30,130,220,0.35)"),
                    grad("rgba(21,86,168,0.4)", "rgba(15,70,140,0.25)"));
  // There are two markers here, as there is no pressed rule, and no text colour is given.
  l.close = QStringLiteral(
                "QPushButton { background: %1; border-radius: 10px; padding: 0px; "
                "border: 1px solid rgba(255,255,255,0.4); }"
                " QPushButton:hover { background: %2; border: 1px solid rgba(255,255,255,0.6); }")
                .arg(grad("rgba(255,87,74,0.7)", "rgba(211,47,47,0.3)"),
                     grad("rgba(255,107,94,0.75)", "rgba(220,60,60,0.35)"));
  // The width limits apply to the content: 40 plus twice 6 of padding and twice 1 of border makes
  // 54 in all. The disabled rule comes last and has its own fill, text and border, so that it
  // overrides the states before it.
  l.undo_clear = QStringLiteral(
                     "QPushButton { background: %1; color: #ffffff; border: 1px solid rgba(210,230,255,0.52); "
                     "border-radius: 10px; font-weight: 700; font-size: 18px; padding: 0 6px; "
                     "min-width: 40px; max-width: 40px; }"
                     " QPushButton:hover { background: %2; border: 1px solid rgba(225,238,255,0.7); }"
                     " QPushButton:pressed { background: %3; }"
                     " QPushButton:disabled { background: %4; color: rgba(225,235,250,0.6); "
                     "border: 1px solid rgba(190,210,235,0.4); }")
                     .arg(grad("rgba(36,50,72,0.82)", "rgba(20,30,46,0.72)"),
                          grad("rgba(50,66,92,0.88)", "rgba(28,40,58,0.8)"),
                          grad("rgba(26,36,52,0.9)", "rgba(16,24,38,0.82)"),
                          grad("rgba(28,38,56,0.76)", "rgba(18,26,40,0.66)"));
  return l;
}

// The light counterpart, with dark text and dark translucent borders. A field that make_dark sets
// has to be set here too, or the light theme would get an empty string for it.
Look make_light() {
  Look l;
  l.tool_btn = QStringLiteral(
                   "QPushButton { background: %1; color: #0f172a; border: 1px solid rgba(15,23,42,0.18); "
                   "border-radius: 10px; font-weight: 600; font-size: 20px; }"
                   " QPushButton:hover { background: %2; border: 1px solid rgba(15,23,42,0.28); }"
                   " QPushButton:pressed { background: %3; }")
                   .arg(grad("rgba(255,255,255,0.7)", "rgba(230,244,255,0.35)"),
                        grad("rgba(255,255,255,0.85)", "rgba(220,245,255,0.45)"),
                        grad("rgba(245,250,255,0.6)", "rgba(210,238,255,0.3)"));
  // Unlike the dark version, hovering also strengthens the border, from 0.62 to 0.72 opacity.
  l.tool_btn_active = QStringLiteral(
                          "QPushButton { background: %1; color: #0f172a; border: 2px solid rgba(39,109,214,0.62); "
                          "border-radius: 10px; font-weight: 600; font-size: 20px; }"
                          " QPushButton:hover { background: %2; border: 2px solid rgba(39,109,214,0.72); }")
                          .arg(grad("rgba(126,201,255,0.58)", "rgba(54,128,224,0.32)"),
                               grad("rgba(144,212,255,0.65)", "rgba(70,142,236,0.4)"));
  // Dark lines at low opacity, where the dark theme uses white ones that are stronger: 0.25 here
  // against 0.45 there, and 0.45 against 0.85 on hover.
  l.glass_border = QStringLiteral("rgba(15,23,42,0.25)");
  l.glass_border_hover = QStringLiteral("rgba(15,23,42,0.45)");
  // The border takes the button's own green hue, not the white of the dark theme, and the fills
  // are fainter, at most 0.32 opaque.
  l.copy = QStringLiteral(
               "QPushButton { background: %1; color: #0f172a; border: 1px solid rgba(0,121,107,0.28); "
               "border-radius: 10px; font-size: 24px; }"
               " QPushButton:hover { background: %2; border: 1px solid rgba(0,121,107,0.4); }"
               " QPushButton:pressed { background: %3; }")
               .arg(grad("rgba(0,171,156,0.25)", "rgba(0,121,107,0.12)"),
                    grad("rgba(0,191,176,0.32)", "rgba(0,141,127,0.16)"),
                    grad("rgba(0,121,107,0.2)", "rgba(0,91,82,0.1)"));
  l.save = QStringLiteral(
               "QPushButton { background: %1; color: #0f172a; border: 1px solid rgba(25,118,210,0.3); "
               "border-radius: 10px; font-size: 24px; }"
               " QPushButton:hover { background: %2; border: 1px solid rgba(25,118,210,0.4); }"
               " QPushButton:pressed { background: %3; }")
               .arg(grad("rgba(63,169,255,0.28)", "rgba(25,118,210,0.12)"),
                    grad("rgba(93,189,255,0.35)", "rgba(30,130,220,0.18)"),
                    grad("rgba(21,86,168,0.2)", "rgba(15,70,140,0.12)"));
  // This version does set a text colour, in contrast to the dark one.
  l.close = QStringLiteral(
                "QPushButton { background: %1; border-radius: 10px; padding: 0px; "
                "border: 1px solid rgba(211,47,47,0.35); color: #0f172a; }"
                " QPushButton:hover { background: %2; border: 1px solid rgba(211,47,47,0.45); }")
                .arg(grad("rgba(255,107,94,0.3)", "rgba(211,47,47,0.14)"),
                     grad("rgba(255,127,114,0.35)", "rgba(220,60,60,0.18)"));
  // When disabled, the text fades to 0.45 opacity while the border keeps its normal value.
  l.undo_clear = QStringLiteral(
                     "QPushButton { background: %1; color: #0f172a; border: 1px solid rgba(15,23,42,0.18); "
                     "border-radius: 10px; font-weight: 700; font-size: 18px; padding: 0 6px; "
                     "min-width: 40px; max-width: 40px; }"
                     " QPushButton:hover { background: %2; border: 1px solid rgba(15,23,42,0.28); }"
                     " QPushButton:pressed { background: %3; }"
                     " QPushButton:disabled { background: %4; color: rgba(15,23,42,0.45); "
                     "border: 1px solid rgba(15,23,42,0.18); }")
                     .arg(grad("rgba(255,255,255,0.7)", "rgba(230,244,255,0.35)"),
                          grad("rgba(255,255,255,0.85)", "rgba(220,245,255,0.45)"),
                          grad("rgba(245,250,255,0.6)", "rgba(210,238,255,0.3)"),
                          grad("rgba(255,255,255,0.6)", "rgba(220,236,255,0.28)"));
  return l;
}

}  // namespace

// Both looks are built on the first call, whichever is asked for, and live until the program ends.
// Callers can therefore keep the reference, and switching themes costs no string building.
const Look& look(bool dark) {
  static const Look dark_look = make_dark();
  static const Look light_look = make_light();
  return dark ? dark_look : light_look;
}

// One dark design for both themes. The popup list is a view of its own, so it needs separate
// colours for its background, text and selected row.
const QString& combo_style() {
  static const QString s = QStringLiteral(
      "QComboBox { padding: 2px 4px; border: 1px solid #444; border-radius: 6px; background-color: #1f1f1f; "
      "color: #fff; min-height: 32px; font-size: 13px; }"
      " QComboBox:hover { border: 1px solid #666; }"
      " QComboBox::drop-down { border: none; }"
      " QComboBox QAbstractItemView { background-color: #2a2a2a; color: #fff; "
      "selection-background-color: #2D89EF; selection-color: #fff; border: 1px solid #444; outline: none; }");
  return s;
}

// The QWidget selector also matches widgets inside the container. A child with its own style sheet
// keeps what that sheet sets, because the child's sheet takes precedence.
const QString& container_style() {
  static const QString s = QStringLiteral("QWidget{background: transparent; border: none; padding: 0;}");
  return s;
}

const QString& group_style() {
  // Bare declarations without a selector; rules with selectors cannot simply be appended to this
  // text.
  static const QString s = QStringLiteral("background: transparent;");
  return s;
}

QString undo_style(const Look& l) {
  // The added rule has the same selector and comes later, so it replaces the top and bottom
  // padding of 0 with 2 and leaves the 6 at the sides. The leading space keeps the two rules
  // apart.
  return l.undo_clear + QStringLiteral(" QPushButton{padding-top:2px; padding-bottom:2px;}");
}

QString color_button_style(const QColor& color, const QString& border, const QString& border_hover) {
  // An invalid colour falls back to red, the same default that stroke_color uses for drawing.
  // name() gives #rrggbb without alpha, so a half-transparent (0, 128, 255) shows as solid
  // #0080ff.
  const QString fill = color.isValid() ? color.name() : QColor(Qt::red).name();
  // Empty borders fall back to the dark look whatever theme is active, so a caller using the light
  // theme must pass that look's two border colours.
  const QString b = border.isEmpty() ? look(true).glass_border : border;
  const QString bh = border_hover.isEmpty() ? look(true).glass_border_hover : border_hover;
  return QStringLiteral(
             "QPushButton {\n"
             "    background-color: %1;\n"
             "    color: white;\n"
             "    border: 2px solid %2;\n"
             "    font-weight: bold;\n"
             "    font-size: 20px;\n"
             "    border-radius: 10px;\n"
             "}\n"
             "QPushButton:hover { border: 2px solid %3; }")
      .arg(fill, b, bh);
}

}  // namespace panel_styles
