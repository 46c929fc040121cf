// Makes one load of processes (support/process_load.h) and keeps it until it
// is killed or its standard input closes; "ready" on standard output once each
// process of the load has its files open. For the benchmark scripts.
//   lock_load idle|others_flocks|others_processes|own_processes
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/process_load.h"

int main(int argc, char** argv) {
  const auto load = argc == 2 ? bench::load_named(argv[1]) : std::nullopt;
  if (!load) {
    std::fprintf(stderr, "usage: lock_load idle|others_flocks|others_processes|own_processes\n");
    return 2;
  }
  bench::stop_loads_on_quit_signals();
  bench::ProcessLoad running(*load);
  if (!running.ready()) {
    std::fprintf(stderr, "lock_load: %s: %s\n", argv[1], running.problem().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof(buf));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  running.stop();
  return 0;
}
