/*
 * Runs desktop programs end to end inside a private, throwaway X display and drives them as a
 * person would. A Process wraps one child in its own process group with its output in a log; a
 * Session owns a temporary folder, an Xvfb server, optional desktop helpers and the programs
 * started in it. Constructing a Session brings these up in dependency order and records a message
 * in error_ at the first failure, and its destructor takes them down in reverse. Input and window
 * queries mostly go through short-lived command line tools whose output run() collects and the
 * callers parse. Nearly all waiting is polling through wait_for, because X clients and servers
 * become ready asynchronously.
 */
#include "support/e2e.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/platform/x11/compositor_x11.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Starts from the test process's own environment and applies the changes on top: a value sets or
// replaces a variable, nullopt removes it. Going through a map leaves one entry per name, so the
// child cannot see both an old and a new value. Entries without '=' are dropped.
std::vector<std::string> environment_with(const Env& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Returns an empty string on failure, which the Session constructor checks. mkdtemp overwrites the
// X characters in place, hence the writable copy with its own terminator. The folder is created
// with access for its owner alone, which share_with_other_user later has to widen.
std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavol-e2e-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return buf.data();
}

// Reads whitespace-separated decimal numbers and stops at the first token that is not one:
// "12\n34\n" gives {12, 34}, and empty text gives an empty list.
std::vector<unsigned long> parse_ids(const std::string& text) {
  std::vector<unsigned long> ids;
  std::istringstream in(text);
  unsigned long id = 0;
  while (in >> id) ids.push_back(id);
  return ids;
}

}  // namespace

// Polls until the predicate holds or the time is up. The extra call after the loop catches a
// condition that came true during the last sleep, and guarantees one check even with a timeout of
// 0. The limit is tested only between calls, so a slow predicate can overrun it.
bool wait_for(const std::function<bool()>& pred, int timeout_ms, int step_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    sleep_ms(step_ms);
  }
  return pred();
}

// Decodes the whole file and throws the frames away. With "-v error" ffmpeg prints nothing but
// errors, so text on stderr counts as a failure even when the exit code is 0.
bool decodes_to_the_end(const QString& video) {
  QProcess d;
  d.start(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", video, "-f", "null", "-"});
  d.waitForFinished(60000);
  return d.exitStatus() == QProcess::NormalExit && d.exitCode() == 0 && d.readAllStandardError().isEmpty();
}

// ---------------------------------------------------------------- Process

Process::~Process() { kill(); }

// Returns true as soon as the fork succeeds. A program that cannot be executed is noticed only
// afterwards, as exit code 127. pid_ stays set after the program ends, so an object starts one
// program and refuses a second.
bool Process::start(const std::vector<std::string>& argv, const Env& env, const std::string& log_path,
                    int inherit_fd) {
  if (argv.empty() || pid_ > 0) return false;
  log_path_ = log_path;
  // The strings and pointer arrays are built before the fork, because a child of a process with
  // several threads must not allocate memory before exec. cargv and cenv point into argv and envs,
  // which therefore have to stay unchanged until then.
  const std::vector<std::string> envs = environment_with(env);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  const std::string log = log_path.empty() ? "/dev/null" : log_path;

  // Taken before the fork so that the child has something to compare its parent with.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setpgid(0, 0);
    // Dies with the test process even when that one ends without clean-up.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would not come any more. A
    // changed parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY);
    // Appending means that a path used for several starts keeps the earlier output, as plant.log
    // does. run() removes its file first for this reason. One descriptor serves both stdout and
    // stderr, so their output is interleaved in one file.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_in >= 0) ::dup2(null_in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Drops descriptors inherited from the test process, except the one meant for the child. A
    // stray copy of a pipe's write end would keep its reader from seeing the end of the data.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != inherit_fd) ::close(fd);
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // Both sides have called setpgid by the time they go on, so whichever runs first, the group
  // exists before signal() or kill() addresses it.
  pid_ = pid;
  status_.reset();
  return true;
}

// Also collects the exit status, since waitpid reaps the child on the first call after it ends.
// Once status_ is set the pid is not waited for again. Death by signal is stored as 128 plus the
// signal number, so SIGKILL (9) gives 137.
bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

// Gives nullopt when nothing was started or the program is still running at the timeout; it does
// not end the program.
std::optional<int> Process::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;
  wait_for([this] { return !running(); }, timeout_ms, 20);
  return status_;
}

// The negative pid addresses the whole process group, so helpers the program has spawned get the
// signal too. Nothing is sent once an exit status has been recorded.
void Process::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

// Ends the whole group, including members that outlive the program itself. The destructor calls
// this, so a Process that goes out of scope takes its group with it.
void Process::kill() {
  if (pid_ <= 0) return;
  if (running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // This wait may block because SIGKILL cannot be caught or ignored. It reaps the child, so no
    // zombie is left and the status can still be asked for.
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  } else {
    ::kill(-pid_, SIGKILL);  // anything left in its group
  }
}

// Reads the file afresh on each call, so it can be polled while the program is still writing. A
// missing file gives an empty string.
std::string Process::log() const {
  if (log_path_.empty()) return {};
  std::ifstream in(log_path_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---------------------------------------------------------------- Session

Session::Session() : Session(Options{}) {}

// Each stage needs the one before it: the folder holds the logs, and the helpers need the display.
// A failure sets error_ and returns without throwing, so the destructor still runs and ends
// whatever had been started.
Session::Session(const Options& options) {
  dir_ = make_temp_dir();
  if (dir_.empty()) {
    error_ = "cannot create a temporary folder";
    return;
  }
  QDir().mkpath(QString::fromStdString(dir_ + "/home"));
  QDir().mkpath(QString::fromStdString(dir_ + "/tmp"));
  if (!start_x(options)) return;
  if (options.window_manager) {
    wm_ = std::make_unique<Process>();
    // The tools get the session's display explicitly; otherwise they would use the DISPLAY of the
    // desktop the tests were started from.
    if (!wm_->start({"openbox"}, {{"DISPLAY", display_}}, dir_ + "/openbox.log")) {
      error_ = "cannot start openbox";
      return;
    }
    // Openbox announces itself through _NET_SUPPORTING_WM_CHECK on the root window.
    if (!wait_for([this] {
          return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
        })) {
      error_ = "openbox did not come up";
      return;
    }
  }
  if (options.compositor) {
    compositor_ = std::make_unique<Process>();
    if (!compositor_->start({"xcompmgr"}, {{"DISPLAY", display_}}, dir_ + "/xcompmgr.log")) {
      error_ = "cannot start xcompmgr";
      return;
    }
    // An unanswered query (nullopt) counts as "not yet" and is asked again.
    if (!wait_for([this] { return platform::x11::compositing_manager_running(display_).value_or(false); })) {
      error_ = "xcompmgr did not take the compositing selection";
      return;
    }
  }
  if (options.tray_host) {
    tray_ = std::make_unique<Process>();
    // Places a bar 200 pixels wide and 32 high in the top left corner. tray_icon_of recognises
    // icons by exactly this area, so the two must change together.
    if (!tray_->start({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
                       "--heighttype", "pixel", "--height", "32", "--SetDockType", "true", "--expand", "false"},
                      {{"DISPLAY", display_}}, dir_ + "/trayer.log")) {
      error_ = "cannot start trayer";
      return;
    }
    // The notification area exists once someone owns the system tray selection.
    if (!wait_for([this] {
          // Opens a new connection for each attempt. xcb_connect returns an object even when it
          // fails, so the error has to be queried and the object released in both cases.
          xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
          if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
          }
          const char* name = "_NET_SYSTEM_TRAY_S0";
          auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
          bool owned = false;
          if (atom) {
            auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            // Both the request failing (a null reply) and a selection without an owner mean that
            // the tray is not there yet.
            owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
            std::free(atom);
          }
          xcb_disconnect(c);
          return owned;
        })) {
      error_ = "trayer did not take the notification area";
      return;
    }
  }
}

// Lets Xvfb pick a free display number and report it through a pipe, so sessions running side by
// side do not compete for a fixed one. On failure error_ is set and the caller stops.
bool Session::start_x(const Options& options) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  xserver_ = std::make_unique<Process>();
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  std::vector<std::string> argv = {"Xvfb",  "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                    "-nolisten", "tcp"};
  // Tools such as xdotool connect and leave again. With -noreset the server keeps its state when
  // the last client goes, instead of starting over.
  if (!options.resets_when_left) argv.push_back("-noreset");
  if (options.open_to_all) argv.push_back("-ac");
  // Only the write end is passed on to the server. The parent then closes its own copy, so that
  // read() reports the end of the data if Xvfb exits without writing.
  const bool started = xserver_->start(argv, {}, dir_ + "/xvfb.log", fds[1]);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb";
    return false;
  }
  // Xvfb writes the display number and a newline once it accepts clients.
  std::string number;
  // The deadline works only because the read end is made non-blocking; a blocking read would wait
  // for as long as the server stays silent.
  const auto end = Clock::now() + std::chrono::seconds(20);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // The number may arrive in pieces, so reading goes on until the newline. A result of 0 means
  // that the write end is closed; a negative one normally means no data yet, and is retried while
  // the server lives. "99\n" ends up as display ":99".
  while (Clock::now() < end && number.find('\n') == std::string::npos) {
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n > 0)
      number.append(buf, static_cast<size_t>(n));
    else if (n == 0 || !xserver_->running())
      break;
    else
      sleep_ms(20);
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report a display: " + xserver_->log();
    return false;
  }
  display_ = ":" + number;
  return true;
}

// The order matters. Programs die first so that they no longer use their shared memory, the IPC
// objects go while the files that identify them still exist, the server outlasts its clients, and
// the folder with the logs goes last.
Session::~Session() {
  for (auto& app : apps_) app->kill();
  remove_ipc_objects();
  apps_.clear();
  if (tray_) tray_->kill();
  if (compositor_) compositor_->kill();
  if (wm_) wm_->kill();
  if (xserver_) xserver_->kill();
  if (!dir_.empty()) QDir(QString::fromStdString(dir_)).removeRecursively();
}

// System V shared memory and semaphores outlive the processes that made them, so removing the
// folder would not free them. Qt leaves a qipc_* file in the temporary folder for each, and the
// key is derived from that file with ftok.
void Session::remove_ipc_objects() const {
  const QDir tmp(QString::fromStdString(dir_ + "/tmp"));
  for (const QString& name : tmp.entryList({QStringLiteral("qipc_*")}, QDir::Files)) {
    const QByteArray path = QFile::encodeName(tmp.filePath(name));
    // ftok looks at the file itself, not just its name, so it fails once the file is gone.
    const key_t key = ::ftok(path.constData(), 'Q');
    if (key == -1) continue;
    // Size 0 without IPC_CREAT only looks up an existing segment and does not make a new one. The
    // semaphore lookup below works the same way.
    const int shm = ::shmget(key, 0, 0);
    if (shm != -1) ::shmctl(shm, IPC_RMID, nullptr);
    const int sem = ::semget(key, 0, 0);
    if (sem != -1) ::semctl(sem, 0, IPC_RMID);
  }
}

// The same folder start_app passes as USERPROFILE and HOME, so settings written here lie inside
// the started program's profile.
QString Session::home() const { return QString::fromStdString(dir_ + "/home"); }

QString Session::settings_path() const { return home() + "/AppData/Local/Brenvik/Tavol-m/settings.json"; }

QString Session::recordings_folder() const { return QFileInfo(settings_path()).path() + "/recordings"; }

// The folder start_program passes as TMPDIR, reached as the sibling of home.
QString Session::temp_folder() const { return QFileInfo(home()).path() + "/tmp"; }

// Creates the missing folders and replaces the old contents completely rather than merging. To
// have a program read the values at startup, call it before start_app.
void Session::write_settings(const Json& values) const {
  QDir().mkpath(QFileInfo(settings_path()).path());
  QFile file(settings_path());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::fromStdString(values.dump(2)));
}

// A file that cannot be opened gives a null value. Text that is not valid JSON gives a discarded
// value instead of an exception, so callers can tell the two apart.
Json Session::read_settings() const {
  QFile file(settings_path());
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Settings are layered: start_program's defaults first, then the session's home, then the caller's
// env, with the later one winning. A caller can thus replace or remove even HOME.
Process& Session::start_app(const Env& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TAVOL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  Env all = {{"USERPROFILE", dir_ + "/home"}, {"HOME", dir_ + "/home"}};
  for (const auto& [k, v] : env) all[k] = v;
  return start_program(argv, all);
}

// Gives the program a different host name without touching the machine's, because unshare puts it
// in its own UTS namespace. After "sh -c script" the next argument becomes $0, here the host, and
// the rest become "$@". Each step replaces itself by exec, so the Process's pid ends up being the
// program's.
Process& Session::start_app_on_host(const std::string& host, const Env& env) {
  const std::vector<std::string> argv = {"unshare", "--uts", "--", "sh", "-c", "hostname \"$0\" && exec \"$@\"",
                                         host, TAVOL_EXE};
  Env all = {{"USERPROFILE", dir_ + "/home"}, {"HOME", dir_ + "/home"}};
  for (const auto& [k, v] : env) all[k] = v;
  return start_program(argv, all);
}

// The child gets the session's display and temporary folder, and loses the outer desktop's D-Bus
// address and runtime folder. The session keeps ownership; the returned reference stays valid as
// apps_ grows because the vector holds pointers. A failed start is not reported here but shows as
// a Process that is not running.
Process& Session::start_program(const std::vector<std::string>& argv, const Env& env) {
  Env all = {{"DISPLAY", display_},
             {"TMPDIR", dir_ + "/tmp"},
             {"XDG_RUNTIME_DIR", std::nullopt},
             {"QT_QPA_PLATFORM", "xcb"},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  for (const auto& [k, v] : env) all[k] = v;
  auto process = std::make_unique<Process>();
  // Numbered by position, so the first program writes app0.log, the second app1.log.
  const std::string log = dir_ + "/app" + std::to_string(apps_.size()) + ".log";
  process->start(argv, all, log);
  apps_.push_back(std::move(process));
  return *apps_.back();
}

namespace {

// argv run as the other user, without root's groups.
std::vector<std::string> as_other_user(const std::vector<std::string>& argv) {
  const std::string id = std::to_string(Session::kOtherUid);
  // The "--" keeps options in argv from being read by setpriv. setpriv then execs the command, so
  // the pid belongs to the program itself.
  std::vector<std::string> out = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// Copies a file or, recursively, a folder, and stops at the first failure. QFile::copy does not
// overwrite, so an existing target file counts as a failure.
bool copy_tree(const QString& from, const QString& to) {
  const QFileInfo info(from);
  if (info.isDir()) {
    if (!QDir().mkpath(to)) return false;
    for (const QString& name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      if (!copy_tree(QDir(from).filePath(name), QDir(to).filePath(name))) return false;
    return true;
  }
  return QFile::copy(from, to);
}

}  // namespace

// Prepares the session for programs run under kOtherUid: opens up the folders, makes a home for
// that user and copies the program to where it can be read. Needs root, for the chown and the
// later change of user. shared_program_ is set only at the very end, so it doubles as the sign
// that all steps succeeded, and later calls return at once.
bool Session::share_with_other_user() {
  if (!shared_program_.empty()) return true;
  if (::geteuid() != 0) {
    error_ = "another user's identity needs root";
    return false;
  }
  const QByteArray session = QFile::encodeName(QString::fromStdString(dir_));
  const QByteArray tmp = QFile::encodeName(temp_folder());
  const QByteArray home = QFile::encodeName(other_home());
  const QString program = QString::fromStdString(dir_ + "/program");
  const QFileInfo exe(QStringLiteral(TAVOL_EXE));
  const QDir build = exe.dir();
  // The program with what it loads from beside itself, and the planter.
  QStringList parts = {exe.fileName(), QStringLiteral("icon.ico"), QStringLiteral("Assets")};
  parts << build.entryList({QStringLiteral("libtavol_*.so"), QStringLiteral("tavol_video_helper")}, QDir::Files);
  // 0711 lets the other user pass through the session folder without listing it. 01777 lets both
  // users create files in tmp, while the sticky bit stops them from removing each other's.
  bool ok = ::chmod(session.constData(), 0711) == 0 && ::chmod(tmp.constData(), 01777) == 0 &&
            QDir().mkpath(other_home()) && ::chown(home.constData(), kOtherUid, kOtherUid) == 0 &&
            QDir().mkpath(program);
  // A part the build does not have is skipped; one that exists must be copied. Once ok is false
  // the remaining copies are not attempted.
  for (const QString& part : parts)
    ok = ok && (!build.exists(part) || copy_tree(build.filePath(part), QDir(program).filePath(part)));
  const QString planter = QDir(program).filePath(QStringLiteral("tavol_test_plant"));
  ok = ok && QFile::copy(QStringLiteral(TAVOL_TEST_PLANT), planter);
  // The capital X adds execute permission to folders and to files that are already executable, but
  // not to plain data files.
  ok = ok && QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), program}) == 0;
  if (!ok) {
    error_ = "cannot share the session with another user";
    return false;
  }
  shared_program_ = QDir(program).filePath(exe.fileName()).toStdString();
  return true;
}

QString Session::other_home() const { return QString::fromStdString(dir_ + "/home-other"); }

// Needs share_with_other_user to have succeeded. Without it the command names a path that does not
// exist, so the start ends in an error exit instead of running something else.
Process& Session::start_app_as_other(const Env& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {shared_program_.empty() ? std::string("/nonexistent") : shared_program_};
  argv.insert(argv.end(), args.begin(), args.end());
  Env all = {{"USERPROFILE", other_home().toStdString()}, {"HOME", other_home().toStdString()}};
  for (const auto& [k, v] : env) all[k] = v;
  return start_program(as_other_user(argv), all);
}

std::vector<std::string> Session::plant_command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {
      shared_program_.empty() ? std::string("/nonexistent")
                              : QFileInfo(QString::fromStdString(shared_program_))
                                    .dir()
                                    .filePath(QStringLiteral("tavol_test_plant"))
                                    .toStdString()};
  argv.insert(argv.end(), args.begin(), args.end());
  return as_other_user(argv);
}

// Returns the planter's exit code, or -1 if it could not be started or did not finish within 30
// seconds. p is destroyed on return and kills its group, so background processes left in that
// group do not survive; plant_and_hold_as_other keeps them.
int Session::plant_as_other(const std::vector<std::string>& args) const {
  Process p;
  if (!p.start(plant_command(args), {{"TMPDIR", dir_ + "/tmp"}, {"HOME", other_home().toStdString()}},
               dir_ + "/plant.log"))
    return -1;
  return p.wait_exit(30000).value_or(-1);
}

// The Process joins apps_ and so lives until the session ends, unlike the one in plant_as_other.
Process& Session::start_plant_as_other(const std::vector<std::string>& args) {
  return start_program(plant_command(args), {{"HOME", other_home().toStdString()}});
}

// Succeeds in two cases: the planter printed "ready" and is still running, or it printed "ready"
// and exited with 0, leaving its work to others in its group. An early exit ends the wait at once.
// *output is filled in on failure as well, so output must not be null.
bool Session::plant_and_hold_as_other(const std::vector<std::string>& args, std::string* output) {
  Process& holder = start_plant_as_other(args);
  const auto said_ready = [&] { return holder.log().find("ready") != std::string::npos; };
  // What it leaves stays in its process group, which the session ends.
  const bool ready = wait_for([&] { return said_ready() || !holder.running(); }, 30000) &&
                     (holder.running() || (said_ready() && holder.wait_exit(30000) == 0));
  *output = holder.log();
  return ready;
}

// Runs a tool to its end and returns stdout and stderr together. exit_code, if given, receives -1
// when the tool could not be started or did not finish in 20 seconds; in the latter case p's
// destructor kills it. Calls share one output file, so they must not overlap within a session.
std::string Session::run(const std::vector<std::string>& argv, int* exit_code) const {
  const std::string out_path = dir_ + "/cmd.out";
  // The log is opened for appending, so a leftover file would mix old output into the new.
  std::remove(out_path.c_str());
  Process p;
  if (!p.start(argv, {{"DISPLAY", display_}}, out_path)) {
    if (exit_code) *exit_code = -1;
    return {};
  }
  const auto status = p.wait_exit(20000);
  if (exit_code) *exit_code = status.value_or(-1);
  std::string out = p.log();
  std::remove(out_path.c_str());
  return out;
}

std::vector<unsigned long> Session::windows_of(pid_t pid, bool visible_only) const {
  std::vector<std::string> argv = {"xdotool", "search"};
  if (visible_only) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--pid", std::to_string(pid)});
  return parse_ids(run(argv));
}

// A window can vanish between the search and the geometry query; it then has no geometry and is
// left out.
std::vector<unsigned long> Session::large_windows_of(pid_t pid, int min_width, int min_height) const {
  std::vector<unsigned long> out;
  for (unsigned long w : windows_of(pid, true)) {
    const auto g = geometry(w);
    if (g && g->width() >= min_width && g->height() >= min_height) out.push_back(w);
  }
  return out;
}

// Parses the NAME=value lines that --shell prints. X=10, Y=4, WIDTH=24, HEIGHT=22 becomes
// QRect(10, 4, 24, 22). Gives nullopt if the tool fails, as for a window that is gone, or if no
// WIDTH was printed.
std::optional<QRect> Session::geometry(unsigned long window) const {
  int rc = 0;
  const std::string out = run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, &rc);
  if (rc != 0) return std::nullopt;
  std::map<std::string, int> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  if (!v.count("WIDTH")) return std::nullopt;
  return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
}

QString Session::window_name(unsigned long window) const {
  QString name = QString::fromStdString(run({"xdotool", "getwindowname", std::to_string(window)}));
  return name.trimmed();
}

// Asks the window to close the way a window manager does, so it works without one running. The
// program may ignore the request or show a question first: true means only that the server
// answered after the message was sent, not that the window closed.
bool Session::close_window(unsigned long window) const {
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  };
  xcb_client_message_event_t ev = {};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(window);
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window.
  xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  // A round trip before hanging up: a server that sees the hang-up before it
  // reads the message drops it.
  auto* answer = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool ok = answer != nullptr;
  std::free(answer);
  xcb_disconnect(c);
  return ok;
}

// Repeats the request about every two seconds, as a single one may be ignored while the program is
// busy. done decides what counts as closed. The last round can run up to about two seconds past
// timeout_ms.
bool Session::close_window_until(unsigned long window, const std::function<bool()>& done, int timeout_ms) const {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    close_window(window);
    if (wait_for(done, 2000)) return true;
  }
  return done();
}

void Session::move_pointer(int x, int y) const {
  // xdotool's --sync waits (about 15 s) for a motion that never comes when the
  // pointer is already there.
  const std::string at = run({"xdotool", "getmouselocation", "--shell"});
  // Including the newline makes the match exact: without it, "X=10" would also be found in
  // "X=100".
  if (at.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
      at.find("Y=" + std::to_string(y) + "\n") != std::string::npos)
    return;
  run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

// The click lands wherever the pointer is, so the move has to be finished first.
void Session::click(int x, int y, int button) const {
  move_pointer(x, y);
  run({"xdotool", "click", std::to_string(button)});
}

void Session::key(const std::string& keys) const { run({"xdotool", "key", keys}); }

void Session::type_text(const std::string& text) const { run({"xdotool", "type", "--delay", "20", text}); }

// The pointer must be at the start before the button goes down. From x 10 to 110 the four steps
// are 35, 60, 85 and 110; multiplying before dividing makes the last one land exactly on the end
// point.
void Session::drag(int x1, int y1, int x2, int y2, int button) const {
  const std::string b = std::to_string(button);
  move_pointer(x1, y1);
  run({"xdotool", "mousedown", b});
  // In steps, so that the program sees the motion between press and release.
  for (int i = 1; i <= 4; ++i)
    run({"xdotool", "mousemove", "--sync", std::to_string(x1 + (x2 - x1) * i / 4),
         std::to_string(y1 + (y2 - y1) * i / 4)});
  run({"xdotool", "mouseup", b});
}

bool Session::save_screen(const QString& path) const {
  int rc = 0;
  run({"import", "-window", "root", path.toStdString()}, &rc);
  return rc == 0 && QFileInfo::exists(path);
}

// Each call writes a new numbered file, so earlier captures stay in the session folder until it is
// removed. A failed capture gives a null image.
QImage Session::screen_image() const {
  const QString path = QString::fromStdString(dir_) + QStringLiteral("/screen%1.png").arg(++screens_read_);
  return save_screen(path) ? QImage(path) : QImage();
}

// Polls until a visible window of the program, at most 64 by 64 pixels, starts inside the bar the
// constructor set up. It therefore needs a session with tray_host; nullopt means that no such
// window appeared in time.
std::optional<unsigned long> Session::tray_icon_of(pid_t pid, int timeout_ms) const {
  std::optional<unsigned long> found;
  wait_for(
      [&] {
        for (unsigned long w : windows_of(pid, true)) {
          const auto g = geometry(w);
          // The embedded icon sits inside the 32-pixel bar at the top left.
          if (g && g->width() <= 64 && g->height() <= 64 && g->top() < 32 && g->left() < 200) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeout_ms, 100);
  return found;
}

// Opens the icon's menu with the right button and picks an entry by keyboard: entry 2 sends Down
// twice and then Return. True means that the keys were sent, not that the entry took effect.
bool Session::choose_tray_menu_entry(pid_t pid, int entry) const {
  const auto icon = tray_icon_of(pid);
  if (!icon) return false;
  const auto g = geometry(*icon);
  if (!g) return false;
  // Counted before the click, because the menu is recognised only as one more visible window of
  // the same program. Keys sent before it is up would miss it.
  const size_t before = windows_of(pid, true).size();
  click(g->center().x(), g->center().y(), 3);
  if (!wait_for([&] { return windows_of(pid, true).size() > before; }, 15000)) return false;
  for (int i = 0; i < entry; ++i) key("Down");
  key("Return");
  return true;
}

}  // namespace e2e
