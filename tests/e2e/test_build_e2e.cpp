// The program built the way the README says, only the executable's target in
// a fresh build folder: its icons and the application icon come with it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Runs a command to its end; its standard output, or nullopt when it failed.
std::optional<QString> output_of(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(program, args);
  if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(BuildE2E, TheExecutablesOwnTargetCopiesTheAssetsAndTheIcon) {
  if (QStandardPaths::findExecutable("cmake").isEmpty() || QStandardPaths::findExecutable("ninja").isEmpty())
    GTEST_SKIP() << "cmake or ninja missing";
  QTemporaryDir build;
  ASSERT_TRUE(build.isValid());
  ASSERT_TRUE(output_of("cmake", {"-S", TAVOL_SOURCE_DIR, "-B", build.path(), "-G", "Ninja",
                                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTAVOL_BUILD_TESTS=OFF",
                                  "-DTAVOL_BUILD_BENCH=OFF"}));
  // Every command `cmake --build <folder> --target Tavol_m` runs in a fresh folder.
  const auto commands = output_of("ninja", {"-C", build.path(), "-t", "commands", "Tavol_m"});
  ASSERT_TRUE(commands);
  const QString exe_dir = build.path();
  bool assets = false, icon = false;
  for (const QString& line : commands->split('\n')) {
    if (!line.contains("copy_if_different")) continue;
    assets = assets || (line.contains("/Assets/icon-tool-arrow.svg") && line.contains(exe_dir + "/Assets"));
    icon = icon || (line.contains("/icon.ico") && line.contains(exe_dir));
  }
  EXPECT_TRUE(assets) << "the tool icons are not copied beside the program";
  EXPECT_TRUE(icon) << "icon.ico is not copied beside the program";
}

}  // namespace
