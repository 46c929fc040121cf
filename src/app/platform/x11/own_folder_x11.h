// A folder of the program's own (the settings folder, the working folder
// below it) made and kept the user's alone: no other user may enter it, so
// nothing in it can be opened, locked, replaced or removed by them. Whatever
// another user put there before it was closed is never trusted: a folder of
// theirs on the way is never used, and an entry of theirs under a name the
// program uses is set aside (see open_own_file).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::x11 {

class OwnFolder {
 public:
  enum class State {
    ready,    // the user's, closed to everyone else; `fd` is open
    open,     // the user's, but it cannot be closed to others (no modes there); `fd` is open
    foreign,  // it, or a folder on the way, is another user's or is reached through another user's link
    missing,  // not there, and not to be made
    failed,   // it cannot be made or opened (`problem` says why)
  };

  OwnFolder() = default;
  ~OwnFolder();
  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  State state = State::failed;
  // The folder as it was opened and judged (O_DIRECTORY, close-on-exec):
  // files in it are opened relative to this, never by the path again.
  int fd = -1;
  // Other users could enter it until now (group or others had rights on it):
  // what they could open there may still be open in their processes.
  bool was_open = false;
  // foreign: the entry `problem` names lies in a folder of the user's own,
  // so the user can move it out of the way themselves.
  bool user_may_move = false;
  std::string path;     // as composed from what was asked, for messages
  std::string problem;  // for every state but ready
};

// One folder on the way from a base folder to a folder of the program's own.
struct FolderStep {
  std::string name;  // a single name, no '/'
  // The program's own: closed to the owner alone (0700). Otherwise a folder
  // above one, of which only the writes of others are taken away (go-w).
  bool own = true;
};

// Opens `base` (as it is: links followed, never changed), then each step
// below it, one at a time relative to the one above, and judges each on what
// was opened. Missing steps are made (mode 0700) when `make` is set. A link
// on the way is followed only when it is the user's own, and then its target
// one name at a time: each link and folder it passes must be the user's or
// root's (those are judged, not changed), and the folder it leads to is
// judged as the step. Another user's link or folder, on the way or on a
// link's way, ends the walk as `foreign`, with nothing in it read, made or
// changed. Where a folder of the user's cannot be closed (the file system
// keeps no modes), the walk goes on; the last one then counts as `open`.
OwnFolder open_own_folder(const std::string& base, const std::vector<FolderStep>& steps, bool make = true);

// The same for a path: its parent as the base (made with missing parents,
// each 0700, when `make` is set), its last name as the one own step.
OwnFolder open_own_folder(const std::string& path, bool make = true);

// A folder opened by its path as it is (links followed, nothing judged or
// changed), for the files of a folder that was judged before.
OwnFolder open_folder_as_it_is(const std::string& path);

// An entry of a folder of the program's own opened as the user's own file.
//
// What lies under the name and is not a regular file of the user's with that
// one name is set aside before anything else: a link, a FIFO, a socket or a
// device, another user's file, another user's folder (empty or not), a
// second name of a file that lies elsewhere, a folder of the user's own. The
// entry itself is removed, never what it names; a folder that cannot be
// removed (it holds something), and any folder of the user's, is moved
// within the same folder to `<name>.set-aside-<random>`, a name nobody can
// foresee and the program never reads, tried until one is free: what is
// moved is judged again there, and what came under the name after the look
// (another start's new file) is given back. Each is told once on stderr, with
// the name a moved folder now has and who can remove it (root alone where
// the folder is closed to its owner). An entry that goes or is replaced
// meanwhile is judged anew. What cannot be set aside is told once too. In a
// folder every user writes in (sticky, or not the user's), another user's
// entry is theirs: it stays, and is not used.
struct OwnFile {
  enum class State {
    opened,  // `fd` is a regular file of the user's (close-on-exec)
    absent,  // no such entry (only without O_CREAT)
    failed,  // it cannot be had (`problem` says why); what is the user's stays as it is
  };
  OwnFile() = default;
  ~OwnFile();
  OwnFile(OwnFile&& other) noexcept;
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  State state = State::failed;
  int fd = -1;
  bool set_aside = false;   // something that was no file of the user's lay there and was set aside
  bool own_folder = false;  // a folder of the user's own lies there and cannot be moved (failed)
  bool theirs = false;      // another user's entry in a folder every user writes in (failed)
  // The file opened has other names too (only with OpenRules::other_names):
  // it is read, and never written, truncated or chmod'ed in place.
  bool more_names = false;
  std::string problem;
};

struct OpenRules {
  // A file of the user's that has other names too is opened to be read
  // (O_RDONLY), unchanged; else it is set aside like the rest.
  bool other_names = false;
  // Told after "it is removed" when something is set aside.
  std::string then = {};
};

// Opens `name` in the folder `dir` (an OwnFolder's fd, told as `where`) with
// `flags` (O_RDONLY, O_RDWR, O_WRONLY; with O_CREAT a new file is mode 0600),
// never through a link and never waiting (O_NOFOLLOW, O_NONBLOCK), setting
// aside first what is not the user's file (see OwnFile). A file of the user's
// that others could read is narrowed to 0600.
OwnFile open_own_file(int dir, const std::string& where, const std::string& name, int flags,
                      const OpenRules& rules = {});

// Replaces `name` in `dir` with `bytes` through a new file of its own
// (`name`.new, mode 0600, synced to the disk first when `sync`) renamed over
// it: whatever lies at the name, a link or a second name too, is replaced,
// never written through; what lies at `name`.new is set aside first, and so
// is a folder at the name. False when that fails; the old
// entry then stays. `made` (may be null): whether the new file was made.
bool replace_own_file(int dir, const std::string& where, const std::string& name, const std::string& bytes,
                      bool* made = nullptr, bool sync = true);

// An exclusive flock on a file of a folder of the program's own, held for as
// long as this lives (the system lets it go however the process ends).
class OwnLock {
 public:
  enum class State {
    taken,  // `fd` holds the lock
    held,   // a live process of the user's own holds the lock
    failed,  // no lock can be had (`problem` says why)
  };
  OwnLock() = default;
  ~OwnLock();
  OwnLock(OwnLock&& other) noexcept;
  OwnLock& operator=(OwnLock&& other) noexcept;
  OwnLock(const OwnLock&) = delete;
  OwnLock& operator=(const OwnLock&) = delete;

  // The descriptor, now the caller's to close.
  int release();

  State state = State::failed;
  int fd = -1;  // close-on-exec
  unsigned long long dev = 0, ino = 0;  // of the file locked
  bool set_aside = false;   // what lay under the name was set aside (see OwnFile)
  bool own_folder = false;  // a folder of the user's own lies under the name and cannot be moved
  bool theirs = false;      // another user's entry in a folder every user writes in
  std::string problem;
};

// Takes the lock file `name` in `dir` (told as `where`) without waiting for
// its holder. Takes in one folder go one at a time: one waits a few seconds
// at most for another process of the user's that keeps the folder's turn,
// and once it has, later takes of this process there do not wait. The
// file is opened with open_own_file (made when missing). A lock counts as
// held only when a live process of the user's own, other than through this
// very try, holds it, itself or through a child that kept its descriptor
// (see lock_holder): a lock that only a process of another user or of
// another pid namespace holds is set aside by its entry, and a new file is
// locked. A process of the user's that only has the file open holds nothing.
OwnLock take_own_lock(int dir, const std::string& where, const std::string& name);

// For tests: called with the folder and the name of an entry about to be set
// aside, between the look at it and its move; empty to call nothing.
void set_aside_hook_for_tests(std::function<void(int dir, const std::string& name)> hook);

// The whole content of an open file, at most `max_size` bytes; false on a
// read error or a larger file.
bool read_whole(int fd, std::string& out, size_t max_size = 64u << 20);
// Writes all of `bytes`; false on a write error.
bool write_whole(int fd, const std::string& bytes);

}  // namespace platform::x11
