/*
 * Sets up the Qt platform, creates the application object and hands the command line to Google
 * Benchmark. The platform string goes into the environment first, because Qt reads it while the
 * application is constructed. A screen list travels as a temporary JSON file named in that string.
 */
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace bench {

std::string screens_json(const std::vector<Screen>& screens) {
  std::string s = "{\"screens\":[";
  for (size_t i = 0; i < screens.size(); ++i) {
    const Screen& sc = screens[i];
    if (i) s += ",";
    s += "{\"name\":\"" + sc.name + "\",\"x\":" + std::to_string(sc.x) + ",\"y\":" + std::to_string(sc.y) +
         ",\"width\":" + std::to_string(sc.width) + ",\"height\":" + std::to_string(sc.height) +
         ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":" + std::to_string(sc.dpr) + "}";
  }
  return s + "]}";
}

int run(int argc, char** argv, const MainOptions& options) {
  QTemporaryDir dir;  // holds the screen list while the application lives
  if (options.offscreen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    QByteArray platform = "offscreen";
    // Without a usable folder or file the platform stays plain "offscreen".
    if (!options.screens.empty() && dir.isValid()) {
      const QString path = dir.filePath(QStringLiteral("screens.json"));
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::fromStdString(screens_json(options.screens)));
        f.close();
        platform += ":configfile=" + QFile::encodeName(path);
      }
    }
    qputenv("QT_QPA_PLATFORM", platform);
  }
  // Declared after `dir`, so it is destroyed first and the screen file outlives it.
  std::unique_ptr<QCoreApplication> app;
  if (options.gui)
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows; an argument left over ends the run with 1 before
  // a benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
