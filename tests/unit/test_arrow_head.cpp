// Arrow geometry: the shaft's end and the head's corners per style.
#include <gtest/gtest.h>

#include "app/core/area_overlay_editor/arrow_head.h"

namespace {

struct Case {
  const char* name;
  QPoint start, end;
  int width;
  QString style;
  QPoint shaft_end, tip, left, right;
};

TEST(ArrowHead, ShaftAndCornersPerStyle) {
  const Case cases[] = {
      // The two worked examples: corners truncated toward zero (108.4, 91.6).
      {"plain", {100, 100}, {200, 100}, 4, "Обычная", {182, 100}, {200, 100}, {182, 108}, {182, 91}},
      {"long vertical", {100, 100}, {100, 200}, 2, "Длинная", {100, 180}, {100, 200}, {92, 180}, {108, 180}},
      // base 12: short 14.4 long, 8.4 wide; wide 18 long, 14.4 wide; thin 4.8 wide.
      {"short", {100, 100}, {200, 100}, 4, "Короткая", {185, 100}, {200, 100}, {185, 108}, {185, 91}},
      {"wide", {100, 100}, {200, 100}, 4, "Широкая", {182, 100}, {200, 100}, {182, 114}, {182, 85}},
      {"thin", {100, 100}, {200, 100}, 4, "Тонкая", {182, 100}, {200, 100}, {182, 104}, {182, 95}},
      // Unknown names, the default in lower case among them, draw as the default.
      {"unknown", {100, 100}, {200, 100}, 4, "обычная", {182, 100}, {200, 100}, {182, 108}, {182, 91}},
      {"empty name", {100, 100}, {200, 100}, 4, "", {182, 100}, {200, 100}, {182, 108}, {182, 91}},
      // Thin at width 20: base 60, head 90 long and 24 to each side (23.99.. truncated).
      {"thin wide stroke", {0, 0}, {200, 0}, 20, "Тонкая", {110, 0}, {200, 0}, {110, 23}, {110, -23}},
      // Shorter than its head: the shaft collapses to the tail, the head keeps its size.
      {"short arrow", {100, 100}, {110, 100}, 4, "Обычная", {100, 100}, {110, 100}, {92, 108}, {92, 91}},
      // Pointing left: the corners mirror.
      {"leftwards", {200, 100}, {100, 100}, 4, "Обычная", {118, 100}, {100, 100}, {118, 91}, {118, 108}},
  };
  for (const Case& c : cases) {
    const auto g = arrow_head::arrow_geometry(c.start, c.end, c.width, c.style);
    EXPECT_EQ(g.shaft_end, c.shaft_end) << c.name;
    ASSERT_TRUE(g.head.has_value()) << c.name;
    EXPECT_EQ(g.head->tip, c.tip) << c.name;
    EXPECT_EQ(g.head->left, c.left) << c.name;
    EXPECT_EQ(g.head->right, c.right) << c.name;
  }
}

TEST(ArrowHead, ZeroLengthHasNoHead) {
  const auto g = arrow_head::arrow_geometry({50, 60}, {50, 60}, 4, "Обычная");
  EXPECT_EQ(g.shaft_end, QPoint(50, 60));
  EXPECT_FALSE(g.head.has_value());
}

}  // namespace
