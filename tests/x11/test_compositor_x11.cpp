// The compositing manager check against the X server: whoever owns the
// screen's _NET_WM_CM_S<n> selection counts as the compositing manager.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "app/platform/x11/compositor_x11.h"
#include "support/test_util.h"

namespace {

TEST(CompositorX11, SelectionNamePerScreen) {
  EXPECT_EQ(platform::x11::compositing_selection_name(0), "_NET_WM_CM_S0");
  EXPECT_EQ(platform::x11::compositing_selection_name(2), "_NET_WM_CM_S2");
}

TEST(CompositorX11, TheSelectionsOwnerDecides) {
  TAVOL_REQUIRE_DISPLAY();
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_no; ++i) xcb_screen_next(&it);
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string name = platform::x11::compositing_selection_name(screen_no);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_NE(atom, nullptr);
  // Owner set, then the window that owns it gone: each answered once the server has it.
  const auto own = [&](xcb_window_t owner) {
    xcb_set_selection_owner(c, owner, atom->atom, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  own(XCB_WINDOW_NONE);
  EXPECT_EQ(platform::x11::compositing_manager_running(), false);
  own(window);
  EXPECT_EQ(platform::x11::compositing_manager_running(), true);
  xcb_destroy_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(platform::x11::compositing_manager_running(), false);
  std::free(atom);
  xcb_disconnect(c);

  EXPECT_EQ(platform::x11::compositing_manager_running(":9999"), std::nullopt) << "no server there";
}

// Every client gets a MappingNotify when the keyboard mapping changes, asked
// for or not: none stays queued on the watch's kept connection.
TEST(CompositorX11, TheWatchLeavesNoEventQueued) {
  TAVOL_REQUIRE_DISPLAY();
  platform::x11::CompositingWatch watch;
  ASSERT_TRUE(watch.running().has_value());
  xcb_connection_t* kept = watch.connection_for_tests();
  ASSERT_NE(kept, nullptr);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_keycode_t key = xcb_get_setup(c)->min_keycode;
  xcb_get_keyboard_mapping_reply_t* map =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, key, 1), nullptr);
  ASSERT_NE(map, nullptr);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The key's mapping set to what it is: the notices go out all the same.
    for (int i = 0; i < 5; ++i)
      xcb_change_keyboard_mapping(c, 1, key, map->keysyms_per_keycode, xcb_get_keyboard_mapping_keysyms(map));
    // Once this is answered the server has sent them, ahead of the watch's next reply.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_TRUE(watch.running().has_value());
    EXPECT_EQ(watch.connection_for_tests(), kept) << "the connection is kept";
    xcb_generic_event_t* left = xcb_poll_for_queued_event(kept);
    EXPECT_EQ(left, nullptr) << "event type " << (left ? left->response_type & 0x7f : 0) << " left queued";
    while (left) {
      std::free(left);
      left = xcb_poll_for_queued_event(kept);
    }
  }
  std::free(map);
  xcb_disconnect(c);
}

}  // namespace
