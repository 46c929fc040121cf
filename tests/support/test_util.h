// Small helpers shared by the tests.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <string>

namespace testutil {

// Name of the offscreen screen list this executable runs with ("" for the default screen).
QString layout_name();

// Skips the current test unless the process runs with the named screen list.
#define TAVOL_REQUIRE_LAYOUT(name)                                              \
  do {                                                                          \
    if (::testutil::layout_name() != QStringLiteral(name))                      \
      GTEST_SKIP() << "needs screen list '" << name << "'";                     \
  } while (0)

// Skips the current test when no X display is available.
#define TAVOL_REQUIRE_DISPLAY()                                                 \
  do {                                                                          \
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no DISPLAY";   \
  } while (0)

QByteArray read_file(const QString& path);
// Where the program told on stderr (`told`) that it moved the entry at `path`:
// a name "<path>.set-aside-..." beside it; empty when it told no such move.
QString told_moved_to(const std::string& told, const QString& path);
// The permission bits of `path` as it lies (a link is not followed); 0 when it is missing.
unsigned mode_of(const QString& path);
bool write_file(const QString& path, const QByteArray& bytes);

// Runs the event loop until pred() holds or timeout_ms passes; returns pred().
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);

// A table case's words as a test name: its letters and digits, each run of
// anything else one '_'.
std::string test_name_of(const char* words);
// Names the tests of INSTANTIATE_TEST_SUITE_P over cases that carry a `name`.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return test_name_of(info.param.name);
  }
};

}  // namespace testutil

namespace testutil {

// While alive, writes past `bytes` in any file fail (EFBIG), also for root,
// in this process and in the video helpers it runs.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};

}  // namespace testutil

namespace testutil {

// A process of another user (`nobody`) holding flocks on `paths`, opened to
// read while their folder let it in, until this ends; `through_child`: the
// process that took them ends at once, and its child holds them. Needs root.
class OtherUsersHold {
 public:
  explicit OtherUsersHold(const QStringList& paths, bool through_child = false);
  ~OtherUsersHold();
  OtherUsersHold(const OtherUsersHold&) = delete;
  OtherUsersHold& operator=(const OtherUsersHold&) = delete;
  // How many of the paths are held; -1 when it cannot be told.
  int held() const { return held_; }

 private:
  pid_t taker_ = -1;   // this process's child, waited for
  pid_t holder_ = -1;  // the process that holds the locks
  int held_ = -1;
};

}  // namespace testutil
