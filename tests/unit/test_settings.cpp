/*
 * Runs the settings manager against throwaway folders: the simulated platform points USERPROFILE
 * at a temporary home and the program folder at a second one, so real settings stay out of reach.
 * The usual path is to plant bytes or odd entries under the settings file's name, construct a
 * manager, change a value, then check memory, the bytes on disk and what a fresh manager reads
 * back. Migration tests plant a file in the program folder instead. Failures are provoked by a
 * file size limit, an immutable folder, file modes or foreign ownership, and cases that need more
 * rights than the process has are skipped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/core/settings.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

using testutil::read_file;
using testutil::write_file;

namespace {

// The order matters, not just the names: the defaults must list their keys in this sequence, which
// is also the order of the written file. A new default key needs an entry here at its place, and
// the literal sizes 20 and 22 in the tests below change with it.
const char* kKeys[] = {"screenshot_dir", "theme", "minimize_to_tray", "screenshot_two_buttons_enabled",
                       "screenshot_all_screens", "autostart_enabled", "start_minimized",
                       "screenshot_on_tray_click", "last_tool", "line_width", "color", "arrow_style",
                       "window_geometry", "show_cursor_in_video", "show_click_highlight",
                       "click_highlight_color", "screenshot_hotkey_enabled", "screenshot_hotkey_combo",
                       "editor_ctrl_c_copy_enabled", "editor_ctrl_s_save_enabled"};

// A folder that takes no new entries (also for root) while its file stays writable.
class ImmutableFolder {
 public:
  // The descriptor stays open for the object's whole life because the destructor needs it to put
  // the old flags back.
  explicit ImmutableFolder(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY)) {
    // When the flags cannot be read, on_ stays false, so the destructor restores nothing and only
    // closes a descriptor that did open.
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &old_) != 0) return;
    // The bit is added to the flags already there, so the folder's other attributes survive.
    // Setting it needs a privilege and a file system that supports it; otherwise on() is false and
    // callers must skip their checks.
    int flags = old_ | FS_IMMUTABLE_FL;
    on_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    // Restoring has to come before the close, and before the temporary home is deleted: entries of
    // an immutable folder cannot be removed, not even by root.
    if (on_) ::ioctl(fd_, FS_IOC_SETFLAGS, &old_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool on() const { return on_; }

 private:
  int fd_;
  int old_ = 0;
  bool on_ = false;
};

// The two temporary folders are members, so they exist before SetUp runs and are deleted with the
// fixture object, which gtest creates anew for each test. Nothing on disk carries over between
// tests.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the overrides, so that it clears leftovers without undoing the two
    // values set below.
    platform::sim::reset();
    // A fatal failure here makes gtest skip the test body, so no test runs with an unusable
    // folder.
    ASSERT_TRUE(home.isValid() && progdir.isValid());
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_program_dir(progdir.path().toStdString());
  }
  void TearDown() override { platform::sim::reset(); }

  QString dir() const { return home.path() + "/AppData/Local/Brenvik/Tavol-m"; }
  QString file() const { return dir() + "/settings.json"; }
  QString old_file() const { return progdir.path() + "/settings.json"; }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // file missing or unchanged.
  void put_settings_file(const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(dir()));
    ASSERT_TRUE(write_file(file(), bytes));
  }

  QTemporaryDir home;
  QTemporaryDir progdir;
};

TEST_F(SettingsTest, FirstStartCreatesFolderWritesNothingAndHasDefaults) {
  SettingsManager s;
  EXPECT_TRUE(QFileInfo(dir()).isDir());
  // Construction makes the folder but not the file; the file first appears with a set, an update
  // or a migration.
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_EQ(s.settings_path, file());
  EXPECT_EQ(s.get_screenshot_dir(), (home.path() + "/Desktop").toStdString());
  EXPECT_EQ(s.get_theme(), "auto");
  EXPECT_EQ(s.get("line_width"), 3);
  EXPECT_EQ(s.get("arrow_style"), "Обычная");
  EXPECT_EQ(s.get_hotkey_combo(), "alt+printscreen");
  EXPECT_EQ(s.should_editor_ctrl_s_save(), true);
  // Fatal on purpose: the loop below indexes kKeys by position and would run past its end if there
  // were more settings than keys.
  ASSERT_EQ(s.settings.size(), 20u);
  size_t i = 0;
  for (const auto& [key, value] : s.settings.items()) EXPECT_EQ(key, kKeys[i++]);
}

TEST_F(SettingsTest, HomeFolderRules) {
  struct Case {
    // No value and an empty string are separate inputs here, so the table can show that both make
    // the lookup move on to the next variable.
    std::optional<std::string> userprofile, homedrive, homepath, home;
    QString expected_prefix;
  };
  // The order is USERPROFILE, then HOMEDRIVE joined with HOMEPATH, then HOME, then Qt's home
  // folder. Row two has no USERPROFILE, so "/d" and "/hp" give "/d/hp"; row three lacks the drive
  // as well and HOMEPATH stands alone as "/hp".
  const std::vector<Case> cases = {
      {"/u/p", "/d", "/hp", "/h", "/u/p"},
      {std::nullopt, "/d", "/hp", "/h", "/d/hp"},
      {std::nullopt, std::nullopt, "/hp", "/h", "/hp"},
      {std::nullopt, std::nullopt, std::nullopt, "/h", "/h"},
      // Set but empty counts as not set.
      {"", "/d", "/hp", "/h", "/d/hp"},
      {"", std::nullopt, "", "/h", "/h"},
      {"", std::nullopt, std::nullopt, "", QDir::homePath()},
  };
  // All four variables are set in every round, so no value from the row before can decide the
  // result.
  for (const auto& c : cases) {
    platform::sim::set_env("USERPROFILE", c.userprofile);
    platform::sim::set_env("HOMEDRIVE", c.homedrive);
    platform::sim::set_env("HOMEPATH", c.homepath);
    platform::sim::set_env("HOME", c.home);
    EXPECT_EQ(default_screenshot_dir(), c.expected_prefix + "/Desktop");
  }
  platform::sim::set_env("USERPROFILE", "C:\\Users\\a b");
  // The separator affects only the joint before "Desktop"; the backslashes inside the profile path
  // come through unchanged.
  platform::sim::set_path_separator('\\');
  EXPECT_EQ(default_screenshot_dir(), "C:\\Users\\a b\\Desktop");
}

TEST_F(SettingsTest, FileFormatIsByteExact) {
  // The extra keys are deliberately not in alphabetical order, and "theme" stands between them: a
  // sorted or purely file-ordered output would both differ from the expected bytes.
  put_settings_file("{\"zeta\": [1, {\"a\": null}, []], \"theme\": \"dark\", \"alpha\": {}}");
  SettingsManager s;
  s.set("screenshot_dir", "C:\\Users\\Ира\\Desktop");
  s.set("note", "quote \" tab \t bell \x07");
  const QByteArray bytes = read_file(file());
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_FALSE(bytes.endsWith("\n"));
  EXPECT_FALSE(bytes.contains("\n\n"));
  // Equal counts mean that every line feed has a carriage return before it.
  EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
  const QByteArray expected =
      "{\r\n"
      "  \"screenshot_dir\": \"C:\\\\Users\\\\Ира\\\\Desktop\",\r\n"
      "  \"theme\": \"dark\",\r\n"
      "  \"minimize_to_tray\": true,\r\n"
      "  \"screenshot_two_buttons_enabled\": true,\r\n"
      "  \"screenshot_all_screens\": false,\r\n"
      "  \"autostart_enabled\": false,\r\n"
      "  \"start_minimized\": false,\r\n"
      "  \"screenshot_on_tray_click\": false,\r\n"
      "  \"last_tool\": \"arrow\",\r\n"
      "  \"line_width\": 3,\r\n"
      "  \"color\": \"red\",\r\n"
      "  \"arrow_style\": \"Обычная\",\r\n"
      "  \"window_geometry\": \"400x280+100+100\",\r\n"
      "  \"show_cursor_in_video\": true,\r\n"
      "  \"show_click_highlight\": false,\r\n"
      "  \"click_highlight_color\": \"#FFEB3B\",\r\n"
      "  \"screenshot_hotkey_enabled\": true,\r\n"
      "  \"screenshot_hotkey_combo\": \"alt+printscreen\",\r\n"
      "  \"editor_ctrl_c_copy_enabled\": true,\r\n"
      "  \"editor_ctrl_s_save_enabled\": true,\r\n"
      "  \"zeta\": [\r\n"
      "    1,\r\n"
      "    {\r\n"
      "      \"a\": null\r\n"
      "    },\r\n"
      "    []\r\n"
      "  ],\r\n"
      "  \"alpha\": {},\r\n"
      "  \"note\": \"quote \\\" tab \\t bell \\u0007\"\r\n"
      "}";
  EXPECT_EQ(bytes, expected);

  SettingsManager again;
  EXPECT_EQ(again.get_screenshot_dir(), "C:\\Users\\Ира\\Desktop");
  EXPECT_EQ(again.settings, s.settings);
}

TEST_F(SettingsTest, UnusableFilesAreIgnoredAndReplacedByTheNextSet) {
  // Far past any sensible nesting: such a file has to count as unusable instead of exhausting the
  // stack. The test with 200 levels below holds the other side, a depth that must still be read.
  const int deep = 60000;
  // The list mixes broken syntax, valid JSON whose top level is not an object, and invalid UTF-8:
  // in "\xC3\x28" the first byte announces a two-byte character, but the second is no continuation
  // byte.
  const std::vector<QByteArray> bad = {"not json", "\xFF\xFE{}", "[1,2]", "\"text\"", "42",
                                       "true",     "false",      "null",  "{\"theme\": \"\xC3\x28\"}", "",
                                       "{\"x\": " + QByteArray(deep, '[') + QByteArray(deep, ']') + "}"};
  for (const QByteArray& content : bad) {
    // Cut to 40 bytes, since the deeply nested case would otherwise put about 120000 characters
    // into each failure message.
    SCOPED_TRACE(content.left(40).toStdString());
    put_settings_file(content);
    SettingsManager s;
    EXPECT_EQ(s.settings, s._get_default_settings());
    EXPECT_EQ(read_file(file()), content) << "a read must not touch the file";
    const QString kept = file() + ".bad";
    // Removes the copy left by the previous round, so that the existence check below speaks of
    // this content alone.
    QFile::remove(kept);
    s.set("theme", "light");
    SettingsManager again;
    EXPECT_EQ(again.get_theme(), "light");
    EXPECT_EQ(again.settings.size(), 20u);
    // What the write replaced is kept beside it; an empty file held nothing.
    EXPECT_EQ(QFileInfo::exists(kept), !content.isEmpty());
    if (!content.isEmpty()) EXPECT_EQ(read_file(kept), content);
  }
}

TEST_F(SettingsTest, UnreadableFileIsKeptBeforeTheFirstWriteReplacesIt) {
  // The user's file with one typo, a trailing comma.
  const QByteArray typo =
      "{\r\n  \"screenshot_dir\": \"D:\\\\Shots\",\r\n  \"theme\": \"dark\",\r\n  \"line_width\": 7,\r\n}";
  const struct {
    const char* name;
    bool cannot_write;  // the kept copy cannot be made (the folder takes no new entries)
  } cases[] = {{"kept, an older copy replaced", false}, {"cannot be kept", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_settings_file(typo);
    const QString kept = file() + ".bad";
    QFile::remove(kept);
    // With an older copy in place, the test also shows that the newest unreadable file wins over
    // it.
    if (!c.cannot_write) ASSERT_TRUE(write_file(kept, "an older copy"));

    // Capturing starts before construction, so the single expected message is counted over the
    // load and both writes together.
    testing::internal::CaptureStderr();
    SettingsManager s;
    EXPECT_EQ(s.settings, s._get_default_settings()) << "defaults while the file is unreadable";
    // Frozen only after construction, so the restriction covers just the two writes. The optional
    // lets the folder be released before the checks.
    std::optional<ImmutableFolder> frozen;
    if (c.cannot_write) frozen.emplace(dir());
    if (frozen && !frozen->on()) {
      // The capture must be ended before moving on, because gtest aborts when a second capture of
      // the same stream starts.
      testing::internal::GetCapturedStderr();
      std::printf("skipped: cannot make the folder immutable here\n");
      continue;
    }
    s.set("color", "#00ff00");
    // A second write shows that the message is not repeated, and that in the kept case the copy
    // still holds the user's text and not the file written a moment before.
    s.set("line_width", 3);
    frozen.reset();
    const std::string err = testing::internal::GetCapturedStderr();

    // Said once: the file kept, or left as it is.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(QDir::toNativeSeparators(kept).toStdString()), std::string::npos) << err;
    EXPECT_EQ(s.get("color"), "#00ff00") << "memory keeps the new value";
    if (c.cannot_write) {
      // Without a copy the write is given up altogether. A readable file in an equally frozen
      // folder is written, as a later test shows; here that would destroy the user's text.
      EXPECT_EQ(read_file(file()), typo) << "the only copy stays";
    } else {
      EXPECT_EQ(read_file(kept), typo);
      EXPECT_EQ(SettingsManager().get("color"), "#00ff00");
      // A readable file later on keeps nothing more and says nothing.
      testing::internal::CaptureStderr();
      SettingsManager().set("theme", "light");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(read_file(kept), typo);
    }
  }
}

TEST_F(SettingsTest, ModeratelyNestedValueIsRead) {
  // 200 levels are enough to show that the depth limit does not reject plausible values, and that
  // "theme" beside them is still read.
  put_settings_file("{\"theme\": \"dark\", \"x\": " + QByteArray(200, '[') + QByteArray(200, ']') + "}");
  SettingsManager s;
  EXPECT_EQ(s.get_theme(), "dark");
  EXPECT_TRUE(s.get("x").is_array());
}

TEST_F(SettingsTest, PartialFileExtraKeysNullsAndBom) {
  put_settings_file("\xEF\xBB\xBF{\"custom\": 1, \"theme\": \"dark\", \"color\": null, \"other\": \"x\"}");
  SettingsManager s;
  EXPECT_EQ(s.get_theme(), "dark");
  // A stored null counts as a value: the key is present, so the fallback "blue" is not used. The
  // fallback serves absent keys only, and without one the result is null.
  EXPECT_TRUE(s.get("color", "blue").is_null());
  EXPECT_EQ(s.get("custom"), 1);
  EXPECT_EQ(s.get("missing", "fallback"), "fallback");
  EXPECT_TRUE(s.get("missing").is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.settings.items()) keys.push_back(key);
  // 20 defaults plus "custom" and "other"; "theme" and "color" replace existing entries and add
  // none. So "theme" keeps index 1 although the file names it second after an unknown key, and the
  // extras take 20 and 21.
  ASSERT_EQ(keys.size(), 22u);
  EXPECT_EQ(keys[1], "theme");
  EXPECT_EQ(keys[20], "custom");
  EXPECT_EQ(keys[21], "other");
}

TEST_F(SettingsTest, SetAlwaysRewritesAndUpdateWritesInOrder) {
  SettingsManager s;
  s.set("theme", "auto");
  ASSERT_TRUE(QFile::exists(file()));
  // With the file gone, its return is clear proof of a write, which comparing equal contents could
  // not give.
  QFile::remove(file());
  s.set("theme", "auto");
  EXPECT_TRUE(QFile::exists(file())) << "an unchanged value still writes";
  // "new_b" goes in before "new_a" so that sorting would show. Walking back from the end must meet
  // "new_a" first, then "new_b"; "theme" exists already and keeps its place.
  Json d = Json::object();
  d["new_b"] = 2;
  d["new_a"] = 1;
  d["theme"] = "dark";
  s.update(d);
  SettingsManager again;
  auto it = again.settings.end();
  EXPECT_EQ((--it).key(), "new_a");
  EXPECT_EQ((--it).key(), "new_b");
  EXPECT_EQ(again.get_theme(), "dark");
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFileWhole) {
  put_settings_file("{\"theme\": \"dark\"}");
  SettingsManager s;
  {
    // The limit holds only inside this block. The file on disk is well below 64 bytes, so a write
    // straight into it would leave a cut-off file instead of the old one.
    testutil::FileSizeLimit limit(64);  // the full file is several hundred bytes
    s.set("theme", "light");
  }
  EXPECT_EQ(s.get_theme(), "light") << "memory keeps the new value";
  EXPECT_EQ(read_file(file()), "{\"theme\": \"dark\"}");
  // Hidden files are listed too, so a leftover temporary file with a leading dot would be noticed.
  EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"})
      << "no temporary file is left behind";
  // The value in memory is already "light", yet the call still writes, which is how a failed save
  // is made good later.
  s.set("theme", "light");
  EXPECT_EQ(SettingsManager().get_theme(), "light");
}

TEST_F(SettingsTest, FolderWithoutRoomForATemporaryFileStillGetsWrites) {
  put_settings_file("{\"theme\": \"dark\"}");
  SettingsManager s;
  {
    // An immutable folder allows no creating or renaming inside it, so the new contents can only
    // reach the disk through the existing file itself.
    ImmutableFolder frozen(dir());
    if (!frozen.on()) GTEST_SKIP() << "cannot make the folder immutable here";
    s.set("theme", "light");
    s.set("line_width", 7);
  }
  SettingsManager again;
  EXPECT_EQ(again.get_theme(), "light");
  EXPECT_EQ(again.get("line_width"), 7);
  EXPECT_EQ(QDir(dir()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
}

TEST_F(SettingsTest, FolderThatCannotBeCreatedFailsConstruction) {
  ASSERT_TRUE(QDir().mkpath(home.path() + "/AppData/Local/Brenvik"));
  // A regular file holds the name the settings folder needs, so the folder cannot be made, and the
  // constructor reports that by throwing.
  ASSERT_TRUE(write_file(home.path() + "/AppData/Local/Brenvik/Tavol-m", "in the way"));
  EXPECT_THROW(SettingsManager s, std::runtime_error);
}

// The settings folder is the user's alone: made 0700 with the parents it
// makes, and closed to its owner where an earlier version or the umask left it
// open; the folders above it that it did not make are closed to others'
// writes, the home stays as it is, and the file is the user's alone too.
TEST_F(SettingsTest, TheFolderIsMadeOrClosedToTheUserAlone) {
  // The home is made writable for others on purpose: the checks must show that construction leaves
  // even such a mode alone.
  ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0757), 0);
  const QStringList above = {home.path() + "/AppData", home.path() + "/AppData/Local",
                             home.path() + "/AppData/Local/Brenvik"};
  SettingsManager made;
  for (const QString& folder : above + QStringList{dir()}) EXPECT_EQ(testutil::mode_of(folder), 0700u) << folder.toStdString();
  EXPECT_EQ(testutil::mode_of(home.path()), 0757u);
  for (const mode_t open : {0755, 0775, 0777, 01777}) {
    for (const QString& folder : above + QStringList{dir()})
      ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), open), 0);
    ASSERT_TRUE(write_file(file(), "{\"theme\": \"dark\"}"));
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    SettingsManager again;
    EXPECT_EQ(again.get_theme(), "dark");
    EXPECT_EQ(testutil::mode_of(dir()), 0700u) << std::oct << open;
    // Only the write bits of group and others go: 0775 and 0777 become 0755, 01777 becomes 01755
    // with the sticky bit kept, and 0755 stays. The settings folder itself ends at 0700 in all
    // four cases.
    for (const QString& folder : above) EXPECT_EQ(testutil::mode_of(folder), open & ~022u) << folder.toStdString();
    // Checked before the set, so it is the load that narrows the file from 0644 to 0600; the check
    // after the set covers the rewritten file.
    EXPECT_EQ(testutil::mode_of(file()), 0600u);
    again.set("theme", "light");
    EXPECT_EQ(testutil::mode_of(file()), 0600u);
  }
  EXPECT_EQ(testutil::mode_of(home.path()), 0757u);
}

// What lies under the settings file's name and is not a regular file of the
// user's (left there while others could write in the folder) is never read,
// never waited on and never written through: the entry is removed, the
// settings are the defaults, and the next write makes a file of the user's.
TEST_F(SettingsTest, WhatIsNotTheUsersFileUnderItsNameIsSetAside) {
  enum Plant { link_to_own_file, link_to_fifo, fifo, dangling_link, their_file };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"a link to a file of the user's", link_to_own_file}, {"a link to a FIFO", link_to_fifo},
               {"a FIFO", fifo}, {"a link to nothing", dangling_link}, {"another user's file", their_file}};
  const QString target = home.path() + "/notes.txt";
  // Valid settings with values that differ from the defaults, so reading them through a link or
  // from the foreign file would show in the comparison.
  const QByteArray notes = "{\"start_minimized\": true, \"theme\": \"dark\"}";
  const QString pipe = home.path() + "/pipe";
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a file to another user needs root; the other cases run without it.
    if (c.plant == their_file && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.name);
      continue;
    }
    ASSERT_TRUE(write_file(target, notes));
    ASSERT_TRUE(QDir().mkpath(dir()));
    // Clears the file the previous round ended with, since symlink and mkfifo fail when the name
    // is taken.
    QFile::remove(file());
    QFile::remove(file() + ".bad");
    const QByteArray at = QFile::encodeName(file());
    switch (c.plant) {
      case link_to_own_file:
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), at.constData()), 0);
        break;
      case link_to_fifo:
        ASSERT_EQ(::symlink(QFile::encodeName(pipe).constData(), at.constData()), 0);
        break;
      case fifo:
        ASSERT_EQ(::mkfifo(at.constData(), 0666), 0);
        break;
      case dangling_link:
        ASSERT_EQ(::symlink(QFile::encodeName(home.path() + "/nowhere").constData(), at.constData()), 0);
        break;
      case their_file:
        ASSERT_TRUE(write_file(file(), notes));
        ASSERT_EQ(::chown(at.constData(), 65534, 65534), 0);
        break;
    }
    testing::internal::CaptureStderr();
    SettingsManager s;  // a FIFO read would wait here for ever
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.settings, s._get_default_settings());
    EXPECT_NE(err.find("is removed"), std::string::npos) << err;
    EXPECT_EQ(testutil::mode_of(file()), 0u) << "the entry itself is gone";
    s.set("theme", "light");
    EXPECT_EQ(SettingsManager().get_theme(), "light");
    // lstat looks at the entry itself; stat would follow a link and report its target as a regular
    // file.
    struct stat st {};
    ASSERT_EQ(::lstat(at.constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(target), notes) << "the link's target is left as it was";
    // Creating the file through the dangling link would have made its target appear here.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/nowhere"));
    EXPECT_FALSE(QFileInfo::exists(file() + ".bad")) << "nothing of the user's was unreadable";
  }
}

// The copy of an unreadable file replaces whatever lies under its name, a link too, never writing through it.
TEST_F(SettingsTest, TheUnreadableFilesCopyReplacesALinkUnderItsName) {
  const QString target = home.path() + "/notes.txt";
  ASSERT_TRUE(write_file(target, "the user's notes"));
  // Cut off after the colon, so the file is unreadable and the first write has to keep a copy
  // under the name the link occupies.
  put_settings_file("{\"theme\": ");
  const QString kept = file() + ".bad";
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()), 0);
  testing::internal::CaptureStderr();
  SettingsManager s;
  s.set("theme", "light");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(target), "the user's notes");
  EXPECT_FALSE(QFileInfo(kept).isSymLink());
  EXPECT_EQ(read_file(kept), "{\"theme\": ");
  EXPECT_EQ(testutil::mode_of(kept), 0600u);
}

// Another user's folder on the way to the settings folder, or another user's
// link there, ends the construction: nothing in it is read or made.
TEST_F(SettingsTest, AnotherUsersFolderOnTheWayIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const QString brenvik = home.path() + "/AppData/Local/Brenvik";
  ASSERT_TRUE(QDir().mkpath(dir()));
  ASSERT_TRUE(write_file(file(), "{\"start_minimized\": true}"));
  // Only the folder in the middle changes hands. The settings folder and file below still belong
  // to the running user, so checking the last folder alone would not catch this.
  ASSERT_EQ(::chown(QFile::encodeName(brenvik).constData(), 65534, 65534), 0);
  try {
    SettingsManager s;
    ADD_FAILURE() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(brenvik.toStdString() + " belongs to another user"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(dir() + "/recordings"));
  EXPECT_EQ(read_file(file()), "{\"start_minimized\": true}");
}

TEST_F(SettingsTest, MigrationMovesTheOlderFileIn) {
  ASSERT_TRUE(write_file(old_file(), "{\"theme\": \"light\", \"legacy\": true}"));
  testing::internal::CaptureStdout();
  SettingsManager s;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(QFile::exists(old_file()));
  ASSERT_TRUE(QFile::exists(file()));
  EXPECT_EQ(s.get_theme(), "light");
  EXPECT_EQ(s.get("legacy"), true);
  // "legacy" is no default key, so it comes after all of them, directly before the closing brace.
  EXPECT_TRUE(read_file(file()).contains("\"legacy\": true\r\n}"));
}

TEST_F(SettingsTest, MigrationLeavesOlderFileBesideAnExistingOne) {
  ASSERT_TRUE(write_file(old_file(), "{\"theme\": \"light\"}"));
  put_settings_file("{\"theme\": \"dark\"}");
  SettingsManager s;
  EXPECT_EQ(s.get_theme(), "dark");
  EXPECT_TRUE(QFile::exists(old_file()));
}

TEST_F(SettingsTest, InvalidOlderFileReportsAtEveryStartUntilTheFirstWrite) {
  ASSERT_TRUE(write_file(old_file(), "[\"not an object\"]"));
  // Two rounds, because a failed migration writes no settings file: the next start finds the same
  // state, tries again and reports again.
  for (int start = 0; start < 2; ++start) {
    testing::internal::CaptureStdout();
    SettingsManager s;
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so the result 0 means that the output
    // begins with this text.
    EXPECT_EQ(out.rfind("Ошибка при переносе настроек: ", 0), 0u) << out;
    EXPECT_EQ(s.settings, s._get_default_settings());
    EXPECT_TRUE(QFile::exists(old_file()));
    EXPECT_FALSE(QFile::exists(file()));
  }
  {
    SettingsManager s;
    // The first write creates the settings file. From then on the older file is passed over in
    // silence, though it stays where it is.
    s.set("theme", "dark");
  }
  testing::internal::CaptureStdout();
  SettingsManager s;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(QFile::exists(old_file()));
}

TEST_F(SettingsTest, MigrationKeepsTheOlderFileWhenTheWriteFails) {
  ASSERT_TRUE(write_file(old_file(), "{\"theme\": \"light\"}"));
  std::string out;
  {
    // The older file is smaller than 64 bytes, but the migration writes it merged with all the
    // defaults, and that exceeds the limit.
    testutil::FileSizeLimit limit(64);
    testing::internal::CaptureStdout();
    SettingsManager s;
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.get_theme(), "light") << "what was merged stays in memory";
  }
  EXPECT_NE(out.find("Ошибка при переносе настроек: "), std::string::npos);
  EXPECT_TRUE(QFile::exists(old_file())) << "the only stored copy must stay";
  EXPECT_FALSE(QFile::exists(file()));
  SettingsManager next;  // the migration is tried again and now succeeds
  EXPECT_FALSE(QFile::exists(old_file()));
  EXPECT_EQ(next.get_theme(), "light");
}

TEST_F(SettingsTest, MigrationWhoseDeleteFailsIsStillComplete) {
  ASSERT_TRUE(write_file(old_file(), "{\"theme\": \"light\"}"));
  // Deleting a file needs write permission on its folder, so the older file can be read but not
  // removed.
  QFile::setPermissions(progdir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  if (QFileInfo(progdir.path()).isWritable()) GTEST_SKIP() << "running with permissions that ignore modes";
  testing::internal::CaptureStdout();
  { SettingsManager s; }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Ошибка при переносе настроек: "), std::string::npos);
  EXPECT_TRUE(QFile::exists(file()));
  testing::internal::CaptureStdout();
  { SettingsManager s; }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Write permission comes back so that the temporary folder can be cleaned up. The checks above
  // are non-fatal, which ensures that this line is reached.
  QFile::setPermissions(progdir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Zero, null and empty strings, arrays or objects are off, everything else here is on. Content is
// not interpreted: "no" is on because it is not empty, and so is an array holding a single 0.
TEST(OnOffRule, TruthValues) {
  const std::vector<std::pair<Json, bool>> cases = {
      {true, true},          {false, false},       {1, true},           {0, false},
      {-2, true},            {0.0, false},         {0.5, true},         {"", false},
      {"no", true},          {Json::array(), false}, {Json::array({0}), true},
      {Json::object(), false}, {Json{{"a", 1}}, true}, {nullptr, false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(is_on(value), expected) << value.dump();
}

}  // namespace
