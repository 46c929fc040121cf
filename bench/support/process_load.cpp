/*
 * Forks groups of processes that hold many files open, and counts what /proc shows of them. The
 * constructor makes a folder and a pipe, forks the children into one process group and waits for a
 * byte from each; a child opens its files, reports, then becomes `sleep`. Failures end up in
 * `problem_`, and the load is stopped again. Stopping kills the whole group and reaps each child.
 * The group ids also sit in a global table, so that a quit signal can kill the loads without
 * reaching their objects.
 */
#include "support/process_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

// The process groups of the loads running, for the quit signals.
constexpr int kMaxGroups = 8;
// 0 marks a free slot. Atomics let the signal handler read the table without a lock.
std::atomic<pid_t> g_groups[kMaxGroups];

// Takes the first free slot; with all 8 in use the group is not recorded, and a quit signal does
// not reach it.
void remember_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, group)) return;
  }
}

void forget_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t was = group;
    if (slot.compare_exchange_strong(was, 0)) return;
  }
}

// Uses only calls allowed in a signal handler. Restoring the default action and raising the signal
// again makes the process end by that signal, as its parent expects to see.
void on_quit_signal(int sig) {
  for (auto& slot : g_groups)
    if (const pid_t group = slot.load()) ::kill(-group, SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// "<index>.<k>" into `out`, without the heap (a child of a fork calls it).
void file_name(int index, int k, char (&out)[32]) {
  // Digits come out lowest first and are copied back in reverse; the do loop writes one digit even
  // for 0. Index 7 with k 42 gives "7.42".
  char* p = out;
  auto put = [&p](int n) {
    char digits[12];
    int len = 0;
    do digits[len++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) > 0);
    while (len > 0) *p++ = digits[--len];
  };
  put(index);
  *p++ = '.';
  put(k);
  *p = '\0';
}

// A process of the load: its files open (and flocked) in `folder`, then a
// byte on descriptor 3 (1 when ready, 0 when not), then `sleep` (another
// program, which keeps those files open) until killed.
[[noreturn]] void run_child(const LoadShape& shape, int index, pid_t group, pid_t parent, int ready,
                            const char* folder) {
  ::setpgid(0, group);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::dup2(ready, 3);
  ::close_range(4, ~0U, 0);
  // _exit, not exit: the child must not run the parent's exit handlers or flush its copied output
  // buffers.
  const auto fail = [] {
    const char no = 0;
    (void)!::write(3, &no, 1);
    ::_exit(1);
  };
  // 16 spare descriptors beside the files: 1000 files ask for 1016. This comes before the change
  // of user, as raising the hard limit takes root's rights.
  const rlim_t need = static_cast<rlim_t>(shape.files) + 16;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < need) {
    lim.rlim_cur = need;
    lim.rlim_max = std::max(lim.rlim_max, need);
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) fail();
  }
  // The user id goes last: once it is given up, the process may no longer change its groups.
  if (shape.other_user) {
    // As the other user's processes, which exec'd, show their folders as theirs.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0 ||
        ::prctl(PR_SET_DUMPABLE, 1) != 0)
      fail();
  }
  // Set after the change of user, which clears it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the death signal was set, and then no signal would come; a
  // changed parent id shows that.
  if (::getppid() != parent) ::_exit(1);
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail();
  for (int k = 0; k < shape.files; ++k) {
    char name[32];
    file_name(index, k, name);
    // Kept across the exec below.
    const int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) fail();
    if (shape.flocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0) fail();
    // The open file keeps its lock; nothing is left behind when it ends.
    ::unlinkat(dir, name, 0);
  }
  ::close(dir);
  // Sent only after the last file is open and locked, so the parent's count means the load is
  // complete.
  const char yes = 1;
  (void)!::write(3, &yes, 1);
  ::close(3);
  // Another program of its user's, as the processes beside a real start are.
  ::execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
  // Reached only if the exec failed; the process still holds its files until killed.
  for (;;) ::pause();
}

// -1 when the file cannot be read or does not start with a number.
long read_number(const char* path) {
  std::ifstream in(path);
  long n = -1;
  in >> n;
  return in ? n : -1;
}

// Removes what is left in the load's folder, and the folder.
void remove_folder(const std::string& folder) {
  if (folder.empty()) return;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        ::unlinkat(::dirfd(d), e->d_name, 0);
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
}

}  // namespace

const std::vector<Load>& all_loads() {
  static const std::vector<Load> loads{Load::idle, Load::others_flocks, Load::others_processes, Load::own_processes};
  return loads;
}

// Files held in all: 100 x 1000 = 100,000 for others_flocks, 2000 x 50 = 100,000 for
// others_processes and 500 x 100 = 50,000 for own_processes.
LoadShape shape_of(Load load) {
  switch (load) {
    case Load::idle:
      return {};
    case Load::others_flocks:
      return {.processes = 100, .files = 1000, .flocked = true, .other_user = true};
    case Load::others_processes:
      return {.processes = 2000, .files = 50, .flocked = false, .other_user = true};
    case Load::own_processes:
      return {.processes = 500, .files = 100, .flocked = false, .other_user = false};
  }
  return {};
}

const char* name_of(Load load) {
  switch (load) {
    case Load::idle:
      return "idle";
    case Load::others_flocks:
      return "others_flocks";
    case Load::others_processes:
      return "others_processes";
    case Load::own_processes:
      return "own_processes";
  }
  return "?";
}

std::optional<Load> load_named(std::string_view name) {
  for (const Load load : all_loads())
    if (name == name_of(load)) return load;
  return std::nullopt;
}

ProcessLoad::ProcessLoad(Load load) : load_(load) {
  const LoadShape shape = shape_of(load);
  if (shape.processes == 0) return;
  // Both the chown below and the children's setuid need root, so this is checked before anything
  // is created.
  if (shape.other_user && ::geteuid() != 0) {
    problem_ = "another user's processes need root";
    return;
  }
  // The load's files: in a folder of the other user's when they are theirs.
  const char* tmp = shape.other_user ? nullptr : std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavol-load-XXXXXX";
  if (!::mkdtemp(path.data())) {
    problem_ = "no temporary folder: " + std::string(std::strerror(errno));
    return;
  }
  folder_ = path;
  if (shape.other_user && ::chown(folder_.c_str(), kOtherUser, kOtherGroup) != 0) {
    problem_ = "cannot give the folder to the other user: " + std::string(std::strerror(errno));
    remove_folder(folder_);
    return;
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    remove_folder(folder_);
    return;
  }
  make_room_for_pids(shape.processes + 1000);
  const pid_t parent = ::getpid();
  // The first child gets group 0, which makes it the leader of a new group under its own pid;
  // later children join that group. A failed fork ends the loop, and the children already made are
  // still waited for and then stopped.
  for (int i = 0; i < shape.processes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) run_child(shape, i, group_, parent, ready[1], folder_.c_str());
    if (pid < 0) {
      problem_ = "cannot fork: " + std::string(std::strerror(errno));
      break;
    }
    if (group_ == 0) {
      group_ = pid;
      remember_group(group_);
    }
    ::setpgid(pid, group_);  // as the child does, whichever comes first
    pids_.push_back(pid);
    highest_ = std::max(highest_, pid);
  }
  ::close(ready[1]);
  // One byte from each process; a process that ended closed its end.
  const size_t want = pids_.size();
  // The parent's own write end is closed by now, so when the last child has reported or died, read
  // returns 0 and the loop ends without waiting out the two minutes.
  size_t got = 0, failed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (got < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ready[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[4096];
    const ssize_t r = ::read(ready[0], buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    // A 0 byte is a child's report of failure; it counts in `got` as well.
    failed += static_cast<size_t>(std::count(buf, buf + r, 0));
  }
  ::close(ready[0]);
  // The children work through open descriptors, so the folder can go as soon as they have
  // reported.
  remove_folder(folder_);
  folder_.clear();
  // Silent children and reported failures add up: of 100 wanted, 98 bytes with 3 zeros among them
  // give 2 + 3 = 5.
  if (problem_.empty() && (got < want || failed > 0))
    problem_ = std::to_string(want - got + failed) + " of " + std::to_string(want) +
               " processes of the load did not get their files open";
  if (!problem_.empty()) stop();
}

ProcessLoad::~ProcessLoad() { stop(); }

// May be called again, as the destructor does: the pids, group and folder are cleared, so a second
// call does nothing. The wait is repeated when a signal interrupts it, so that no zombie stays
// behind.
void ProcessLoad::stop() {
  if (group_ != 0) ::kill(-group_, SIGKILL);
  for (const pid_t pid : pids_)
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  pids_.clear();
  if (group_ != 0) forget_group(group_);
  group_ = 0;
  remove_folder(folder_);
  folder_.clear();
}

// The children are in a group of their own, so Ctrl-C in the terminal does not reach them; the
// handler has to kill them.
void stop_loads_on_quit_signals() {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// Moves the kernel's pid counter back when the next `count` ids would pass the maximum, so the
// load's pids rise without wrapping midway. With a maximum of 32768 and a last pid of 31000, 3000
// more reach 34000, so it starts over.
void make_room_for_pids(int count) {
  if (::geteuid() != 0) return;
  const long max = read_number("/proc/sys/kernel/pid_max");
  const long last = read_number("/proc/sys/kernel/ns_last_pid");
  if (max < 0 || last < 0 || last + count < max) return;
  // Ids below 300 are kept for the system's own; the kernel starts over there.
  std::ofstream("/proc/sys/kernel/ns_last_pid") << 299;
}

// `before` counts the processes listed ahead of `pid`, without `pid` itself; if it is not found,
// or is not positive, `before` equals `processes`.
ProcCount count_processes(uid_t user, pid_t pid) {
  ProcCount out;
  const int root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return out;
  // From here the stream owns `root`: it stays usable for fstatat until closedir closes it.
  DIR* all = ::fdopendir(root);
  if (!all) {
    ::close(root);
    return out;
  }
  bool seen = false;
  while (const dirent* e = ::readdir(all)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    ++out.processes;
    seen = seen || (pid > 0 && std::atol(e->d_name) == pid);
    if (!seen) ++out.before;
    struct stat st;
    // A process that ended since it was listed fails here; it stays in `processes` but not in
    // `users`.
    if (::fstatat(root, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != user) continue;
    ++out.users;
    if (DIR* fds = ::opendir(("/proc/" + std::string(e->d_name) + "/fd").c_str())) {
      while (const dirent* f = ::readdir(fds)) out.users_descriptors += f->d_name[0] != '.';
      ::closedir(fds);
    }
  }
  ::closedir(all);
  return out;
}

}  // namespace bench
