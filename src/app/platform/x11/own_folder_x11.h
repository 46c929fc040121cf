// A folder of the program's own (the settings folder, the working folder
// below it) made and kept the user's alone: no other user may enter it, so
// nothing in it can be opened, locked, replaced or removed by them. Whatever
// another user put there before it was closed is never trusted: a folder of
// theirs on the way is never used, and an entry of theirs under a name the
// program uses is set aside (see open_own_file).
#pragma once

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
// on the way is followed only when it is the user's own (the folder it leads
// to is then judged); another user's link, or another user's folder, ends
// the walk as `foreign`, with nothing in it read, made or changed. Where a
// folder of the user's cannot be closed (the file system keeps no modes),
// the walk goes on; the last one then counts as `open`.
OwnFolder open_own_folder(const std::string& base, const std::vector<FolderStep>& steps, bool make = true);

// The same for a path: its parent as the base (made with missing parents,
// each 0700, when `make` is set), its last name as the one own step.
OwnFolder open_own_folder(const std::string& path, bool make = true);

// An entry of a folder of the program's own opened as the user's own file.
struct OwnFile {
  enum class State {
    opened,  // `fd` is a regular file of the user's (close-on-exec)
    absent,  // no such entry (only without O_CREAT)
    failed,  // it cannot be opened (`problem` says why); a file of the user's stays as it is
  };
  OwnFile() = default;
  ~OwnFile();
  OwnFile(OwnFile&& other) noexcept;
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  State state = State::failed;
  int fd = -1;
  // Something that was not a regular file of the user's lay under the name
  // (a link, a FIFO, another user's file): that entry itself was removed.
  bool set_aside = false;
  std::string problem;
};

// Opens `name` in the folder `dir` (an OwnFolder's fd) with `flags` (O_RDONLY,
// O_RDWR, O_WRONLY, with O_CREAT a new file is mode 0600), never through a
// link and never waiting (O_NOFOLLOW, O_NONBLOCK). What lies there and is
// not a regular file of the user's is set aside first: the entry is removed,
// never what it names, and the name then stands for nothing (or a new file).
OwnFile open_own_file(int dir, const std::string& name, int flags);

// Replaces `name` in `dir` with `bytes` through a new file of its own
// (`name`.new, mode 0600, synced) renamed over it: whatever lies at the name,
// a link too, is replaced, never written through. False when that fails; the
// old entry then stays. `made` (may be null): whether the new file was made.
bool replace_own_file(int dir, const std::string& name, const std::string& bytes, bool* made = nullptr);

// The whole content of an open file, at most `max_size` bytes; false on a
// read error or a larger file.
bool read_whole(int fd, std::string& out, size_t max_size = 64u << 20);
// Writes all of `bytes`; false on a write error.
bool write_whole(int fd, const std::string& bytes);

}  // namespace platform::x11
