/*
 * Takes the first answer that applies: the one set by tests, the platform's, or the X11 watch's,
 * with an unknown state counted as composited.
 */
#include "app/core/compositing.h"

#include <QGuiApplication>
#include <memory>
#include <mutex>

#include "app/platform/platform.h"
#ifndef _WIN32
#include "app/platform/x11/compositor_x11.h"
#endif

namespace compositing {
namespace {
std::optional<bool> g_answer;
}

bool desktop_composited() {
  if (g_answer) return *g_answer;
  if (platform::is_windows()) return true;
#ifdef _WIN32
  return true;
#else
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  // One connection for all the asking (the recording frame asks on every tick).
  static std::mutex lock;
  static std::unique_ptr<platform::x11::CompositingWatch> watch;
  // Held for both the creation and the question, so threads asking together share one watch and
  // take turns.
  const std::lock_guard<std::mutex> hold(lock);
  if (!watch) watch = std::make_unique<platform::x11::CompositingWatch>();
  return watch->running().value_or(true);
#endif
}

void set_answer_for_tests(std::optional<bool> answer) { g_answer = answer; }

}  // namespace compositing
