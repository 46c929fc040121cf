// Export on a real X server: a known picture on the screen, an area of it
// grabbed into the editor, then saved (the PNG read back by ffmpeg) and copied
// (the clipboard read by xclip, another X client, after the editor has closed).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/area_overlay_editor.h"
#include "app/core/capture/region_grab.h"
#include "support/picture_window.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// Takes an area of the screen through the editor to a saved file or the clipboard and compares the
// result, pixel for pixel, with the picture shown beforehand. The fixture covers the screen with a
// computed pattern and waits until a grab returns it; each test then opens the editor on a fresh
// grab, saves or copies, and waits for the editor to be destroyed before reading the output.
// Decoding is left to a separate program, so the check doesn't depend on Qt reading back its own
// encoding.
QImage known_picture(QSize size) {
  QImage img(size, QImage::Format_RGB888);
  // Neighbouring columns differ in red and neighbouring rows in green, so a grab one pixel off no
  // longer matches. At (100, 60) the colour is (44, 44, 220): 300 % 256 twice, and 6 + 3 is odd.
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      img.setPixelColor(x, y, QColor((x * 3) % 256, (y * 5) % 256, ((x / 16 + y / 16) % 2) * 200 + 20));
  return img;
}

// Decoded by ffmpeg into packed RGB rows; null when ffmpeg fails.
QImage decode_with_ffmpeg(const QString& path, QSize size) {
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!ff.waitForFinished(30000) || ff.exitCode() != 0) return {};
  const QByteArray raw = ff.readAllStandardOutput();
  if (raw.size() != size.width() * size.height() * 3) return {};
  QImage img(size, QImage::Format_RGB888);
  // The raw rows are packed, but QImage pads each to a multiple of four bytes: 357 pixels take
  // 1071 bytes in raw and 1072 in img, so copying the block whole would skew the picture.
  for (int y = 0; y < size.height(); ++y)
    std::memcpy(img.scanLine(y), raw.constData() + static_cast<qsizetype>(y) * size.width() * 3, size.width() * 3);
  return img;
}

// Reads the clipboard with xclip while this process keeps serving it.
QByteArray read_clipboard(const QString& target) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
  // The event loop has to run during this wait: the clipboard's owner answers xclip's request from
  // it, and a plain waitForFinished would leave both sides waiting.
  testutil::wait_until([&] { return xclip.state() == QProcess::NotRunning; }, 20000);
  if (xclip.state() != QProcess::NotRunning) {
    xclip.kill();
    xclip.waitForFinished();
    return {};
  }
  return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
}

class ExportX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    for (const char* tool : {"ffmpeg", "xclip"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " missing";
    const QRect geom = QGuiApplication::primaryScreen()->geometry();
    picture = known_picture(geom.size());
    backdrop = std::make_unique<testutil::PictureWindow>(picture);
    ASSERT_TRUE(backdrop->ok());
    // The picture is on the screen once a grab reads it back.
    ASSERT_TRUE(testutil::wait_until(
        [&] { return grab_region(GrabArea(area)).image == picture.copy(area_rect()); }, 10000));
  }
  void TearDown() override {
    // Also reached after a skip or a failed assertion; with no editor left, the wait below ends at
    // once.
    if (editor) editor->close();
    testutil::wait_until([&] { return editor.isNull(); });
  }
  QRect area_rect() const { return QRect(area.x1, area.y1, area.x2 - area.x1, area.y2 - area.y1); }
  AreaOverlayEditorQt* open_on_area() {
    // Grabbed before the editor exists, so its window can't be in the picture.
    const QImage grabbed = grab_region(GrabArea(area)).image;
    editor = new AreaOverlayEditorQt(nullptr, grabbed, area, shots.path());
    return editor;
  }

  // The second corner is exclusive, and the screen must reach at least to (560, 358).
  Bbox area{203, 117, 203 + 357, 117 + 241};
  QImage picture;
  std::unique_ptr<testutil::PictureWindow> backdrop;
  QPointer<AreaOverlayEditorQt> editor;
  QTemporaryDir shots;
};

TEST_F(ExportX11, SavedFileHoldsTheAreaPixelForPixel) {
  open_on_area()->save_image();
  ASSERT_TRUE(testutil::wait_until([&] { return editor.isNull(); }));
  const QStringList files = QDir(shots.path()).entryList({"screenshot_*.png"});
  ASSERT_EQ(files.size(), 1);
  const QImage decoded = decode_with_ffmpeg(QDir(shots.path()).filePath(files[0]), area_rect().size());
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded, picture.copy(area_rect()));
}

TEST_F(ExportX11, AnotherClientPastesTheCopiedArea) {
  open_on_area()->copy_to_clipboard();
  ASSERT_TRUE(testutil::wait_until([&] { return editor.isNull(); }));
  for (const QString target : {"image/png", "image/bmp"}) {
    SCOPED_TRACE(target.toStdString());
    const QByteArray bytes = read_clipboard(target);
    ASSERT_FALSE(bytes.isEmpty());
    const QString path = shots.filePath("pasted." + target.section(QLatin1Char('/'), 1));
    ASSERT_TRUE(testutil::write_file(path, bytes));
    const QImage decoded = decode_with_ffmpeg(path, area_rect().size());
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded, picture.copy(area_rect()));
  }
}

}  // namespace
