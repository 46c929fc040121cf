/*
 * Checks the files that ship with the program and the code that finds them. Path tests compare the
 * assets folder with the program folder, both for the running program and for made-up Windows and
 * POSIX folders set through the simulated platform or passed in directly. The other tests read the
 * build folder and the source tree: icons are rendered and measured, the icon file is decoded
 * image by image, and the version constant is compared with the generated resource script. The
 * manifest is parsed as XML for its settings.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <set>

#include "app/core/assets.h"
#include "app/platform/environment.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"
#include "version.h"

using testutil::read_file;

namespace {

// Each name has to exist both in the source tree and beside the built program; the rendering test
// goes through this list, so an icon left out of it is not checked there.
const char* kIcons[] = {
    "icon-action-screenshot.svg", "icon-action-video.svg",       "icon-action-stop.svg",
    "icon-action-show.svg",       "icon-action-settings.svg",    "icon-action-exit.svg",
    "icon-action-speaker-on.svg", "icon-action-speaker-off.svg", "icon-action-copy.svg",
    "icon-action-save.svg",       "icon-action-undo.svg",        "icon-action-clear.svg",
    "icon-tool-arrow.svg",        "icon-tool-line.svg",          "icon-tool-rectangle.svg",
    "icon-tool-circle.svg",       "icon-tool-pen.svg",           "icon-tool-text.svg",
    "icon-tool-numbers.svg",      "icon-tool-blur.svg"};

// The build puts Assets, icon.ico and the generated resource script beside the program.
QString program_build_dir() { return QFileInfo(QStringLiteral(TAVOL_EXE)).absolutePath(); }

// The simulated program folder and separator are global state. Resetting them on both sides keeps
// a backslash set by one test from reaching the next.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::reset(); }
  void TearDown() override { platform::sim::reset(); }
};

TEST_F(AssetsTest, PathsComeFromTheProgramFolderNotTheWorkingFolder) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString old_cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
  // First use happens here, with a foreign working folder.
  const QString video = asset_path(QStringLiteral("icon-action-video.svg"));
  // A path is built without looking at the disk, so an unknown name still gives a full path and
  // the caller has to check for the file.
  const QString missing = asset_path(QStringLiteral("icon-does-not-exist.svg"));
  const QString icon = app_icon_path();
  // The working folder belongs to the whole process, so it is put back before the temporary folder
  // is removed at the end of the test.
  QDir::setCurrent(old_cwd);

  const QString prog = QCoreApplication::applicationDirPath();
  EXPECT_EQ(assets_dir(), prog + "/Assets");
  EXPECT_EQ(video, prog + "/Assets/icon-action-video.svg");
  EXPECT_EQ(missing, prog + "/Assets/icon-does-not-exist.svg");
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_EQ(icon, prog + "/icon.ico");
  EXPECT_TRUE(QFileInfo(video).isAbsolute());
}

// Slashes become backslashes, and doubled separators, "." and ".." are resolved. A ".." cannot
// climb above the root: C:\..\Tavol_m stays on C:\, and for a network path the root is
// \\server\share, so the share name is kept.
TEST_F(AssetsTest, WindowsProgramFolderGivesNormalisedBackslashPath) {
  struct Case {
    const char* program_dir;
    const char* assets;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Tavol_m)", R"(C:\Program Files\Tavol_m\Assets)"},
      {R"(C:\Program Files\Tavol_m\)", R"(C:\Program Files\Tavol_m\Assets)"},
      {R"(C:/Tools/./Tavol_m/bin/..)", R"(C:\Tools\Tavol_m\Assets)"},
      {R"(C:\Tools\\Tavol_m)", R"(C:\Tools\Tavol_m\Assets)"},
      {R"(C:\..\Tavol_m)", R"(C:\Tavol_m\Assets)"},
      {R"(C:\)", R"(C:\Assets)"},
      {R"(\\server\share\apps\..\Tavol_m)", R"(\\server\share\Tavol_m\Assets)"},
      {R"(\\server\share\..\Tavol_m)", R"(\\server\share\Tavol_m\Assets)"},
  };
  platform::sim::set_path_separator('\\');
  for (const Case& c : cases) {
    platform::sim::set_program_dir(c.program_dir);
    // Read back from the platform after the override above, so the test follows the same values as
    // a Windows run would.
    const QChar sep = QLatin1Char(platform::path_separator());
    const QString dir = assets_dir_for(QString::fromStdString(platform::program_dir()), sep);
    EXPECT_EQ(dir, QString::fromUtf8(c.assets)) << c.program_dir;
    EXPECT_EQ(join_with_separator(dir, QStringLiteral("icon-action-video.svg"), sep),
              QString::fromUtf8(c.assets) + "\\icon-action-video.svg")
        << c.program_dir;
  }
}

// Only the slash separates here: /opt//tavol/./bin/../ shrinks to /opt/tavol, and a ".." at the
// root is dropped.
TEST_F(AssetsTest, PosixProgramFolderIsNormalisedToo) {
  struct Case {
    const char* program_dir;
    const char* assets;
  };
  const Case cases[] = {
      {"/opt/tavol", "/opt/tavol/Assets"},
      {"/opt//tavol/./bin/../", "/opt/tavol/Assets"},
      {"/", "/Assets"},
      {"/../opt", "/opt/Assets"},
      {R"(/opt/odd\name)", R"(/opt/odd\name/Assets)"},  // a backslash is a name character here
  };
  for (const Case& c : cases)
    EXPECT_EQ(assets_dir_for(QString::fromUtf8(c.program_dir), QLatin1Char('/')), QString::fromUtf8(c.assets))
        << c.program_dir;
}

// Compares each copied icon with its source byte for byte, then renders it and judges the ink by
// amount and by average lightness.
TEST(ShippedAssets, EveryIconIsCopiedFreshAndRendersReadablyOnDarkAndLight) {
  const QString built = program_build_dir() + "/Assets/";
  const QString source = QStringLiteral(TAVOL_SOURCE_DIR "/Assets/");
  for (const char* name : kIcons) {
    SCOPED_TRACE(name);
    const QString path = built + name;
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(read_file(path), read_file(source + name)) << "stale copy beside the program";

    QSvgRenderer renderer(path);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 24, 24));
    // Twice the 24 by 24 view box, so each unit of the drawing covers two pixels each way. A new
    // QImage has undefined contents, hence the fill.
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the pixels are read.
      QPainter p(&img);
      renderer.render(&p);
    }
    int inked = 0;
    double lightness_sum = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        // Leaves out the soft edges, whose partial alpha would blur both the count and the
        // average.
        if (c.alpha() < 200) continue;
        ++inked;
        lightness_sum += c.lightnessF();
      }
    }
    // Together with the next check this allows 41 to 1151 solid pixels out of 2304.
    EXPECT_GT(inked, 40) << "renders (almost) nothing";
    EXPECT_LT(inked, 48 * 48 / 2) << "a solid block, not a line icon";
    // A mid tone stays visible on a dark and on a light background alike.
    if (inked > 0) {
      // An average over the solid pixels only; the check for ink above keeps the divisor from
      // being zero.
      const double lightness = lightness_sum / inked;
      EXPECT_GT(lightness, 0.35);
      EXPECT_LT(lightness, 0.75);
    }
  }
}

TEST(ShippedAssets, AppIconLoadsWithEverySize) {
  const QString path = program_build_dir() + "/icon.ico";
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(read_file(path), read_file(QStringLiteral(TAVOL_SOURCE_DIR "/icon.ico")));

  QImageReader reader(path);
  std::set<int> sizes;
  for (int i = 0; i < reader.imageCount(); ++i) {
    // An icon file holds several images, and read() decodes the one selected here.
    ASSERT_TRUE(reader.jumpToImage(i));
    const QImage img = reader.read();
    ASSERT_FALSE(img.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
    EXPECT_EQ(img.width(), img.height());
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_NE(img.pixelColor(img.width() / 2, img.height() / 2).alpha(), 0);
    sizes.insert(img.width());
  }
  // The set must match exactly, so an extra size fails just like an absent one. Two images of
  // equal width count once.
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));

  const QIcon icon(path);
  ASSERT_FALSE(icon.isNull());
  for (int s : {16, 32, 256}) EXPECT_FALSE(icon.pixmap(s, s).isNull()) << s;
}

TEST(Version, ConstantAndGeneratedResourceAgree) {
  const QString version = QString::fromLatin1(__version__);
  EXPECT_EQ(version, "1.1.7.60");
  ASSERT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+$)").match(version).hasMatch());
  QString commas = version;
  commas.replace('.', ',');

  // The template takes every version field from CMake, never a number of its own.
  const QString templ =
      QString::fromUtf8(read_file(QStringLiteral(TAVOL_SOURCE_DIR "/src/resources/Tavol_m.rc.in")));
  ASSERT_FALSE(templ.isEmpty());
  EXPECT_TRUE(templ.contains(QRegularExpression(R"(\bFILEVERSION @TAVOL_VERSION_COMMAS@)")));
  EXPECT_TRUE(templ.contains(QRegularExpression(R"(\bPRODUCTVERSION @TAVOL_VERSION_COMMAS@)")));
  // No four-part number may be written into the template, neither with dots nor with commas, or it
  // would stay behind when the version changes.
  EXPECT_FALSE(templ.contains(QRegularExpression(R"(\d+[.,]\d+[.,]\d+[.,]\d+)")));

  // The script generated by this build carries the constant's numbers.
  const QString rc = QString::fromUtf8(read_file(program_build_dir() + "/Tavol_m.rc"));
  ASSERT_FALSE(rc.isEmpty());
  // A remaining @ would mean a placeholder that CMake did not fill in.
  EXPECT_FALSE(rc.contains('@'));
  EXPECT_TRUE(rc.contains("#pragma code_page(65001)"));
  // The line break after the numbers makes the match exact: without it 1,1,7,60 would also be
  // found in 1,1,7,601.
  const QString lines[] = {
      " FILEVERSION " + commas + "\n",
      " PRODUCTVERSION " + commas + "\n",
      "VALUE \"FileVersion\", \"" + version + "\"",
      "VALUE \"ProductVersion\", \"" + version + "\"",
      QStringLiteral("VALUE \"ProductName\", \"Тавол_м\""),
      QStringLiteral("VALUE \"FileDescription\", \"Тавол_м\""),
      QStringLiteral("VALUE \"CompanyName\", \"Brenvik\""),
      QStringLiteral("VALUE \"InternalName\", \"Tavol_m\""),
      QStringLiteral("VALUE \"OriginalFilename\", \"Tavol_m.exe\""),
  };
  for (const QString& line : lines) EXPECT_TRUE(rc.contains(line)) << line.toStdString();

  // The files it embeds exist.
  const QRegularExpression embedded(R"(^\S+\s+(ICON|RT_MANIFEST)\s+"([^"]+)\"\s*$)",
                                    QRegularExpression::MultilineOption);
  std::set<QString> kinds;
  // The first capture is the resource kind and the second the quoted file name.
  for (auto it = embedded.globalMatch(rc); it.hasNext();) {
    const auto m = it.next();
    kinds.insert(m.captured(1));
    EXPECT_TRUE(QFileInfo::exists(m.captured(2))) << m.captured(2).toStdString();
  }
  // Guards the loop above: with no match at all it would check nothing and pass, so both kinds
  // must have been seen.
  EXPECT_EQ(kinds, (std::set<QString>{"ICON", "RT_MANIFEST"}));
}

// Collects three values in one pass through the manifest. A setting that is absent leaves its
// string empty and fails the comparison at the end.
TEST(Version, ManifestAsksForInvokerLongPathsAndCommonControls6) {
  const QByteArray xml = read_file(QStringLiteral(TAVOL_SOURCE_DIR "/src/resources/Tavol_m.manifest"));
  ASSERT_FALSE(xml.isEmpty());
  QXmlStreamReader reader(xml);
  QString level, long_paths, controls;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const auto name = reader.name();
    if (name == QLatin1String("requestedExecutionLevel")) {
      level = reader.attributes().value("level").toString();
    } else if (name == QLatin1String("longPathAware")) {
      // Takes the text up to the closing tag and moves the reader there, so the outer loop goes on
      // with the next element.
      long_paths = reader.readElementText();
    } else if (name == QLatin1String("assemblyIdentity") &&
               reader.attributes().value("name") == QLatin1String("Microsoft.Windows.Common-Controls")) {
      // Other assemblyIdentity elements, such as the program's own, are passed over by the name
      // check.
      controls = reader.attributes().value("version").toString();
    }
  }
  // The loop also stops at malformed XML, so only this check tells a complete pass from a broken
  // one.
  ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(level, "asInvoker");
  EXPECT_EQ(long_paths, "true");
  EXPECT_EQ(controls, "6.0.0.0");
}

}  // namespace
