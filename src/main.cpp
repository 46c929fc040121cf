// Entry: application identity, the single-instance guard, the main window.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/assets.h"
#include "app/core/memory_release.h"
#include "app/core/qt_translation.h"
#include "app/core/recording.h"
#include "app/core/settings.h"
#include "app/platform/platform.h"
#include "app/platform/shell.h"
#include "app/ui/main_window.h"
#ifdef _WIN32
#include <QSharedMemory>
#include <QSystemSemaphore>
#else
#include <malloc.h>
#include <unistd.h>

#include "app/platform/x11/session_x11.h"
#endif

namespace {

void set_windows_app_id() {
  if (!platform::is_windows()) return;
  try {
    platform::SetCurrentProcessExplicitAppUserModelID("Brenvik.Tavol_m");
  } catch (...) {
  }
}

std::optional<QString> get_app_icon_path() {
  const QString path = app_icon_path();
  if (QFileInfo::exists(path)) return path;
  return std::nullopt;
}

#ifdef _WIN32
// True when another running instance holds the segment. A segment left
// behind by an instance that died without detaching (possible where the
// segment outlives its processes) has no other process attached: detaching
// from it releases it, and the test is made again.
bool attach_to_running_instance(QSharedMemory& shared) {
  if (!shared.attach()) return false;
  shared.detach();
  return shared.attach();
}

// The session-wide guard: a named semaphore serialises the test for the segment.
struct SingleInstanceGuard {
  QSystemSemaphore semaphore{QStringLiteral("tavol_m_single_instance_sem"), 1, QSystemSemaphore::Open};
  QSharedMemory shared_memory{QStringLiteral("tavol_m_single_instance_key")};
  bool already_running = false;

  SingleInstanceGuard() {
    semaphore.acquire();
    already_running = attach_to_running_instance(shared_memory);
    if (!already_running) shared_memory.create(1);
    semaphore.release();
  }
};
#else
// The guard of the user's own on this machine: a lock in the settings folder,
// whatever the start's environment, that no other user can reach. Without one
// the program runs unguarded, as it would without the segment; a settings
// folder that is another user's ends the start (open_settings_folder throws).
struct SingleInstanceGuard {
  platform::x11::InstanceLock lock;
  bool already_running = false;

  SingleInstanceGuard() {
    const platform::x11::OwnFolder folder = open_settings_folder();
    const std::string name = platform::x11::instance_lock_name(platform::x11::host_name());
    // What is set aside on the way is told there.
    lock = platform::x11::take_instance_lock(folder, name);
    already_running = lock.state == platform::x11::InstanceLock::State::held_elsewhere;
    if (lock.state == platform::x11::InstanceLock::State::unavailable)
      std::fprintf(stderr, "Tavol_m: running without the single-instance guard: %s\n", lock.problem.c_str());
  }
};
#endif

#ifndef _WIN32
// Whether a quit signal has come: what the pipe holds is taken.
bool quit_signalled(int fd) {
  if (fd < 0) return false;
  bool any = false;
  char buf[64];
  while (::read(fd, buf, sizeof(buf)) > 0) any = true;
  return any;
}

// Calls `then` on `owner`'s thread for each quit signal that comes once the
// signals are routed to the pipe (route_quit_signals_to_pipe); before that a
// quit signal ends the process at once.
template <typename Then>
void on_quit_signal(int fd, QObject* owner, Then then) {
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [fd, then] {
    if (quit_signalled(fd)) then();
  });
}
#endif

constexpr const char* kStartUpFailed = "Tavol_m: start-up failed";

QtMessageHandler g_toolkit_handler = nullptr;

// While the application object is made, a fatal toolkit message (no platform
// plugin could reach its display, say) ends start-up with a report and status
// 1 instead of an abort.
void fatal_start_up_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_toolkit_handler) g_toolkit_handler(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", kStartUpFailed, message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

int run(int argc, char** argv) {
#ifndef _WIN32
  // SIGTERM, SIGINT and SIGHUP end the start at once, wherever it waits (an X
  // server that never answers, say), until the main window takes them.
  const int quit_fd = platform::x11::install_quit_signal_pipe();
#endif
  configure_heap();
  set_windows_app_id();
#ifndef _WIN32
  const platform::x11::PlatformChoice choice = platform::x11::platform_choice(argc, argv);
  // A display named with -display serves the whole program, not only the toolkit.
  platform::x11::adopt_command_line_display(choice);
  // A server that closes a connection makes its writes fail, which the toolkit reports.
  platform::x11::ignore_broken_pipes();
  // Without an X display the toolkit would abort; end with a report instead.
  // The check's connection stays until the toolkit has its own, so that a
  // server with no other client does not reset in between.
  platform::x11::DisplayHold display_hold;
  if (const auto problem = platform::x11::display_problem(choice, &display_hold)) throw std::runtime_error(*problem);
#endif
  g_toolkit_handler = qInstallMessageHandler(fatal_start_up_message);
  QApplication app(argc, argv);
  qInstallMessageHandler(g_toolkit_handler);
#ifndef _WIN32
  display_hold.release();
#endif
  // Qt's own buttons and dialogs speak Russian too; without the catalogue they stay English.
  install_qt_russian(app);
  if (auto icon = get_app_icon_path()) app.setWindowIcon(shared_icon(*icon));

  const SingleInstanceGuard guard;
  if (guard.already_running) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Тавол_м"),
                    QStringLiteral("Приложение уже запущено. Откройте его из области уведомлений."), QMessageBox::Ok);
    box.exec();
    return 0;
  }

  QApplication::setApplicationName(QStringLiteral("Тавол_м"));
  QApplication::setOrganizationName(QStringLiteral("Brenvik"));
  app.setStyleSheet(app.styleSheet() +
                    QStringLiteral("QToolTip { background-color: transparent; color: #ffffff; border: none; "
                                   "padding: 6px 10px; }"));
  // The program ends only through its exit paths, never because the last
  // visible window (a message box, say, while the main window is hidden) closed.
  QApplication::setQuitOnLastWindowClosed(false);

  auto window = std::make_unique<ScreenCaptureMainWindow>();
#ifndef _WIN32
  // From here on, the same exit as the tray's exit entry.
  ScreenCaptureMainWindow* const w = window.get();
  on_quit_signal(quit_fd, w, [w] { w->exit_from_tray(); });
  platform::x11::route_quit_signals_to_pipe();
#endif
  if (!is_on(window->settings->should_start_minimized())) window->show();
  // Recordings whose process ended during the run (a hard kill, the display
  // gone) are finished off the UI thread once the window is up.
  window->recording_manager->finish_left_recordings();
#ifdef __GLIBC__
  // Building the window leaves freed blocks in the heap; give them back once
  // start-up has settled, so the idle program holds only what it uses.
  QTimer::singleShot(1500, window.get(), [] { malloc_trim(0); });
#endif
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kStartUpFailed, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s\n", kStartUpFailed);
  }
  return 1;
}
