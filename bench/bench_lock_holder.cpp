// What it costs to tell whether a refused lock has a holder of the user's:
// the taker the table of locks names, looked at first (a second start of the
// user's, a live writer), and the walk over every process shown when no
// process of the user's has the file open (a lock that is then set aside).
// The processes looked at are this machine's ("processes" and "descriptors"
// say how many the walk saw).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/platform/x11/lock_holders_x11.h"

#include "support/bench_main.h"

namespace {

// A file of its own in the temporary folder, removed at the end.
struct LockFile {
  std::string path;
  int fd = -1;
  struct stat st {};
  LockFile() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavol-bench-lock-XXXXXX";
    fd = ::mkstemp(path.data());
    ::fstat(fd, &st);
  }
  ~LockFile() {
    ::close(fd);
    ::unlink(path.c_str());
  }
};

// How many processes and open descriptors of this user's the walk looks at.
void count_what_is_walked(benchmark::State& state) {
  long processes = 0, descriptors = 0;
  if (DIR* all = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(all)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      ++processes;
      if (DIR* fds = ::opendir(("/proc/" + std::string(e->d_name) + "/fd").c_str())) {
        while (const dirent* f = ::readdir(fds)) descriptors += f->d_name[0] != '.';
        ::closedir(fds);
      }
    }
    ::closedir(all);
  }
  state.counters["processes"] = double(processes);
  state.counters["descriptors"] = double(descriptors);
}

// A child of the user's holds the lock: the table names it, and it has the file open.
void BM_HeldByTheUsersOwnProcess(benchmark::State& state) {
  LockFile file;
  int ready[2];
  if (::pipe(ready) != 0) return state.SkipWithError("no pipe");
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  if (::read(ready[0], &ok, 1) != 1 || !ok) state.SkipWithError("the child holds no lock");
  const int probe = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state)
    if (platform::x11::lock_holder(file.st.st_dev, file.st.st_ino, probe) != platform::x11::LockHolder::user)
      state.SkipWithError("no holder seen");
  ::close(probe);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}
BENCHMARK(BM_HeldByTheUsersOwnProcess)->Unit(benchmark::kMicrosecond);

// No process of the user's has the file open (another user's, or an ended
// taker's child, holds it): every process shown is looked at.
void BM_HeldByNoProcessOfTheUsers(benchmark::State& state) {
  LockFile file;
  const int probe = ::dup(file.fd);
  ::close(file.fd);
  file.fd = probe;
  for (auto _ : state)
    if (platform::x11::lock_holder(file.st.st_dev, file.st.st_ino, probe) != platform::x11::LockHolder::none)
      state.SkipWithError("a holder seen");
  count_what_is_walked(state);
}
BENCHMARK(BM_HeldByNoProcessOfTheUsers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {.gui = false}); }
