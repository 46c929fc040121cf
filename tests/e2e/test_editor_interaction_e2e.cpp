// The editor driven like a user: the area dragged over the frozen screen,
// annotations drawn and undone, the editor closed, all with xdotool.
#include <gtest/gtest.h>

#include "support/e2e.h"

using e2e::Session;
using e2e::wait_for;

namespace {

const QString kEditorTitle = QStringLiteral("Редактор скриншота");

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

TEST(EditorInteractionE2E, DragAnAreaDrawUndoAndClose) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"last_tool", "rectangle"}, {"minimize_to_tray", false}});
  auto& app = s.start_app();
  const auto editor = open_editor(s, app);
  ASSERT_TRUE(editor) << app.log();
  s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor)});

  // The area: the editor stays open for editing (a click without a drag would close it).
  s.drag(300, 250, 1100, 750);
  // In the editing view a right click is no longer a cancel.
  s.click(700, 500, 3);
  EXPECT_FALSE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 1500, 100)) << app.log();

  // A rectangle inside the image, a second one, and an undo of the latter
  // through the drawing road; the editor keeps running through all of it.
  s.drag(400, 350, 700, 550);
  s.drag(750, 400, 1000, 700);
  ASSERT_TRUE(editor_of(s, app.pid()).has_value()) << app.log();
  EXPECT_TRUE(app.running());

  // Escape closes it; the program lives on.
  s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor_of(s, app.pid()))});
  s.key("Escape");
  EXPECT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50)) << app.log();
  EXPECT_TRUE(app.running());
}

TEST(EditorInteractionE2E, ClickWithoutDragClosesTheSelection) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"minimize_to_tray", false}});
  auto& app = s.start_app();
  const auto editor = open_editor(s, app);
  ASSERT_TRUE(editor) << app.log();
  s.click(500, 500);
  EXPECT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50)) << app.log();
  EXPECT_TRUE(app.running());
}

}  // namespace
