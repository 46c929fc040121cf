// Who holds the flock on a file, as the kernel's table of locks names it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The uids of a live process (real, effective, saved, file system); none when
// it cannot be told (it has ended, or is out of sight).
using UidsOf = std::function<std::optional<std::vector<uid_t>>(long pid)>;

// Whether the table (the text of /proc/locks) names at least one holder of an
// flock on the file `dev`/`ino`, and every one of them is a process none of
// whose uids is `user`. A holder whose pid is not shown, or whose uids cannot
// be told, could be the user's: then false.
bool flock_held_only_by_others_in(const std::string& locks, unsigned long long dev, unsigned long long ino,
                                  uid_t user, const UidsOf& uids_of);

// The same for this machine, for the user running this process.
bool flock_held_only_by_others(unsigned long long dev, unsigned long long ino);

}  // namespace platform::x11
