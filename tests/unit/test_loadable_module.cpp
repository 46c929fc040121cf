/*
 * Checks how the program's separately built imaging and video modules are loaded and used. Loading
 * is tried with files that must be refused, each with its own kind of error text, and then with
 * the real modules, which are put to work on small pictures. The modules are looked up beside the
 * test executable, so they have to be built into the same directory.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <opencv2/core/utility.hpp>

#include "app/core/area_overlay_editor/imaging_backend.h"
#include "app/core/loadable_module.h"
#include "app/core/recording/video_backend.h"

namespace {

QString beside_executable(const QString& name) { return QDir(QCoreApplication::applicationDirPath()).filePath(name); }

// Refusals come at different depths: the file cannot be loaded, it loads but is not one of the
// program's modules, or it is a module of another version.
TEST(LoadableModule, RefusesWhatIsNotTheModuleItWasBuiltFor) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fake = dir.filePath(QStringLiteral("libfake.so"));
  {
    // The inner scope closes the file, so its content is on disk before the loader opens it.
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a library");
  }
  struct Case {
    QString path;
    int version;
    QString error_start;
  };
  // zlib stands for a genuine library that is no module. The last case asks for one version above
  // the current one, so the module's own version cannot match.
  const Case cases[] = {
      {dir.filePath(QStringLiteral("missing")), 1, QStringLiteral("Не удалось загрузить модуль")},
      {fake, 1, QStringLiteral("Не удалось загрузить модуль")},
      {QStringLiteral("libz.so.1"), 1, QStringLiteral("Модуль повреждён")},
      {beside_executable(QStringLiteral("tavol_imaging")), editor_imaging::kImagingBackendVersion + 1,
       QStringLiteral("Модуль другой версии")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    QString error;
    EXPECT_EQ(LoadableModule::load(c.path, c.version, &error), nullptr);
    // Only the start is compared, which leaves the loader free to append details.
    EXPECT_TRUE(error.startsWith(c.error_start)) << error.toStdString();
  }
}

TEST(LoadableModule, BothModulesLoadAndAnswer) {
  QString error;
  recording::VideoBackend* video = recording::video_backend(&error);
  ASSERT_NE(video, nullptr) << error.toStdString();
  // A second call returns the same object and may omit the error pointer.
  EXPECT_EQ(recording::video_backend(), video);

  QImage picture(40, 30, QImage::Format_RGB888);
  picture.fill(QColor(10, 200, 30));
  const QImage blurred = editor_imaging::imaging_backend().blur(picture, QSize(10, 8), 2.0);
  ASSERT_EQ(blurred.size(), picture.size());
  EXPECT_EQ(blurred.pixelColor(20, 15), QColor(10, 200, 30));  // a flat picture stays flat
  // The target rectangle reaches x 50 and y 40 in a 40 by 30 picture; the failure must reach the
  // caller as a standard exception across the module boundary.
  EXPECT_THROW(editor_imaging::imaging_backend().resize_into(picture, picture, QRect(30, 20, 20, 20)),
               std::exception);
}

// The video writers convert and scale each frame on the encoder's worker
// alone: no pool of OpenCV's runs beside it.
TEST(LoadableModule, TheVideoWritersRunWithoutOpenCvsThreadPool) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString error;
  // The cast is sound only because the version passed to load belongs to this very interface.
  auto* video = static_cast<recording::VideoBackend*>(
      LoadableModule::load(beside_executable(QStringLiteral("tavol_video")), recording::kVideoBackendVersion, &error));
  ASSERT_NE(video, nullptr) << error.toStdString();
  std::unique_ptr<recording::VideoSink> sink = video->open_video(dir.filePath(QStringLiteral("a.mp4")), 30.0, 320, 240);
  ASSERT_NE(sink, nullptr);
  // Twice the sink's 320 by 240 in each direction, so that writing has to scale as well as
  // convert.
  QImage frame(640, 480, QImage::Format_RGB888);
  frame.fill(QColor(90, 20, 200));
  sink->write(frame);
  sink->release();
  // Read after a frame has been written, since the setting belongs to the OpenCV library in this
  // process; 1 means that its parallel loops run on the calling thread.
  EXPECT_EQ(cv::getNumThreads(), 1);
}

}  // namespace
