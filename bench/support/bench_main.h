// The benchmarks' common main: the application object, the platform, and
// Google Benchmark's runner.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Screen {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 1920;
  int height = 1080;
  double dpr = 1.0;
};

struct MainOptions {
  // The offscreen platform, with these screens when any are given, unless
  // the caller chose a platform (QT_QPA_PLATFORM set).
  bool offscreen = false;
  std::vector<Screen> screens;
  // A QApplication; false for a QCoreApplication.
  bool gui = true;
};

// The offscreen platform's screen list for `screens`.
std::string screens_json(const std::vector<Screen>& screens);

// Runs the benchmarks named on the command line; the process exit code.
int run(int argc, char** argv, const MainOptions& options = {});

}  // namespace bench
