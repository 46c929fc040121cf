// A folder of the program's own (the settings folder, the working folder
// below it) made and kept the user's alone: no other user may enter it, so
// nothing in it can be opened, locked, replaced or removed by them.
#pragma once

#include <string>

namespace platform::x11 {

class OwnFolder {
 public:
  enum class State {
    ready,    // the user's, closed to everyone else; `fd` is open
    foreign,  // another user's, or it cannot be closed to others (`problem` says which)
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
  std::string problem;
};

// Opens `path` once and judges what was opened. Where it is missing and
// `make` is set, it is made with its missing parents, each of mode 0700. A
// folder of the user's that others may enter is closed to its owner (the
// group's and others' rights are taken away). Links on the way are followed:
// what counts is the folder reached.
OwnFolder open_own_folder(const std::string& path, bool make = true);

}  // namespace platform::x11
