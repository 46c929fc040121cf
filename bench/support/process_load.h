// Loads of processes beside a benchmark: another user's processes (nobody,
// 65534) or the user's own, each with files of its own open, flocked or not.
// A load's processes are its own process group, sleeping until killed; they
// also die with the process that made them (the parent-death signal).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

enum class Load {
  idle,              // nothing added
  others_flocks,     // another user's 100 processes of 1,000 flocked files each
  others_processes,  // another user's 2,000 processes of 50 open files each
  own_processes,     // the user's own 500 processes of 100 open files each
};

struct LoadShape {
  int processes = 0;
  int files = 0;  // open files of each process, in a temporary folder of the load's
  bool flocked = false;
  bool other_user = false;
};

// Every load, idle first.
const std::vector<Load>& all_loads();
LoadShape shape_of(Load load);
// "idle", "others_flocks", "others_processes", "own_processes".
const char* name_of(Load load);
std::optional<Load> load_named(std::string_view name);

// The other user of the loads.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

class ProcessLoad {
 public:
  // Starts the load and waits until each of its processes has its files
  // open (an idle load starts nothing); problem() tells what failed.
  explicit ProcessLoad(Load load);
  ~ProcessLoad();
  ProcessLoad(const ProcessLoad&) = delete;
  ProcessLoad& operator=(const ProcessLoad&) = delete;

  Load load() const { return load_; }
  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // The highest process id of the load (0 for none).
  pid_t highest_pid() const { return highest_; }
  // Kills the load's process group and reaps each of its processes.
  void stop();

 private:
  Load load_;
  std::string problem_;
  pid_t group_ = 0;
  pid_t highest_ = 0;
  std::vector<pid_t> pids_;
  std::string folder_;
};

// On SIGINT, SIGTERM or SIGHUP every load still running is killed, and the
// signal then ends the process as it would have.
void stop_loads_on_quit_signals();

// When fewer than `count` process ids are left before the ids wrap, the next
// ones are taken from the bottom again (as root; else nothing is done): the
// processes started next then come in rising order, and a walk over /proc
// meets them in the order they were started.
void make_room_for_pids(int count);

// Processes shown in /proc, and those whose folder there is `user`'s.
struct ProcCount {
  long processes = 0;
  long users = 0;
  long users_descriptors = 0;  // open descriptors of the user's processes
  long before = 0;             // processes listed before `pid` (all when none)
};
ProcCount count_processes(uid_t user, pid_t pid = 0);

}  // namespace bench
