// What it costs to tell whether a refused lock has a holder of the user's:
// held by a child of the user's (what a second start asks), and held by no
// process of the user's (the file only open here, as when another user holds
// it: every process shown is looked at). Each beside a load of processes
// (support/process_load.h): none added, another user's 100,000 flocks,
// another user's 2,000 processes, the user's own 500 processes; another
// user's loads need root. The load is started before the holder, so the walk
// meets its processes first ("before_holder" says how many come before it);
// "processes", "users" and "user_fds" say what the walk saw: every process,
// the user's own, and their open descriptors.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/platform/x11/lock_holders_x11.h"

#include "support/bench_main.h"
#include "support/process_load.h"

namespace {

using bench::Load;
using platform::x11::LockHolder;

// A file of its own from the temporary folder, removed at once (an
// interrupted run leaves nothing): opened again through `path`.
struct LockFile {
  std::string path;
  int fd = -1;
  struct stat st {};
  LockFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavol-bench-lock-XXXXXX";
    fd = ::mkstemp(name.data());
    ::unlink(name.c_str());
    ::fstat(fd, &st);
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~LockFile() { ::close(fd); }
};

// The load beside the benchmarks, kept from one to the next of the same load.
std::unique_ptr<bench::ProcessLoad>& current_load() {
  static std::unique_ptr<bench::ProcessLoad> load;
  return load;
}

// Whether `load` runs, made when another one does; the benchmark is skipped when it cannot be made.
bool with_load(benchmark::State& state, Load load) {
  auto& current = current_load();
  if (current && current->load() != load) current.reset();
  if (!current) current = std::make_unique<bench::ProcessLoad>(load);
  if (current->ready()) return true;
  state.SkipWithError(current->problem().c_str());
  return false;
}

void count_what_is_walked(benchmark::State& state, pid_t holder = 0) {
  const bench::ProcCount seen = bench::count_processes(::geteuid(), holder);
  state.counters["processes"] = double(seen.processes);
  state.counters["users"] = double(seen.users);
  state.counters["user_fds"] = double(seen.users_descriptors);
  if (holder > 0) state.counters["before_holder"] = double(seen.before);
}

// A child of the user's holds the lock: it has the file open with the flock on it.
void held_by_the_users_own_process(benchmark::State& state, Load load) {
  if (!with_load(state, load)) return;
  LockFile file;
  int ready[2];
  if (::pipe(ready) != 0) return state.SkipWithError("no pipe");
  const pid_t parent = ::getpid();
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    const char ok = ::getppid() == parent && fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  if (holder < 0 || ::read(ready[0], &ok, 1) != 1 || !ok) state.SkipWithError("the child holds no lock");
  const int probe = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state)
    if (platform::x11::lock_holder(file.st.st_dev, file.st.st_ino, probe) != LockHolder::user)
      state.SkipWithError("no holder seen");
  count_what_is_walked(state, holder);
  ::close(probe);
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  ::close(ready[0]);
  ::close(ready[1]);
}

// No process of the user's has the file open (another user's, or an ended
// taker's child, holds it): every process shown is looked at.
void held_by_no_process_of_the_users(benchmark::State& state, Load load) {
  if (!with_load(state, load)) return;
  LockFile file;
  const int probe = ::dup(file.fd);
  ::close(file.fd);
  file.fd = probe;
  for (auto _ : state)
    if (platform::x11::lock_holder(file.st.st_dev, file.st.st_ino, probe) != LockHolder::none)
      state.SkipWithError("a holder seen");
  count_what_is_walked(state);
}

}  // namespace

int main(int argc, char** argv) {
  // An interrupted run leaves no load behind.
  bench::stop_loads_on_quit_signals();
  // Both beside one load, then the next: each load is made once.
  for (const Load load : bench::all_loads()) {
    const std::string name = bench::name_of(load);
    benchmark::RegisterBenchmark(("BM_HeldByTheUsersOwnProcess/" + name).c_str(), held_by_the_users_own_process, load)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_HeldByNoProcessOfTheUsers/" + name).c_str(), held_by_no_process_of_the_users,
                                 load)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  const int code = bench::run(argc, argv, {.gui = false});
  current_load().reset();
  return code;
}
