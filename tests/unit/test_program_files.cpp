// What another user could plant under each name the program uses in its
// folders (the settings folder, the working folder) while they were open to
// them: nothing of it is trusted, followed, waited on or changed through, and
// the name serves the program again at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <tuple>

#include "app/core/recording/video_encoder.h"
#include "app/core/recording/working_lock.h"
#include "app/core/settings.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/session_x11.h"
#include "support/test_util.h"

using testutil::mode_of;
using testutil::read_file;
using testutil::write_file;

namespace {

constexpr uid_t kOther = 65534;

enum class Plant {
  link,                      // another user's link to a file of the user's elsewhere
  fifo,                      // another user's FIFO
  their_file,                // another user's file, open to all
  their_empty_folder,        // another user's folder
  their_folder_with_a_file,  // another user's folder holding a file of theirs
  names_taken_in_advance,    // the same, beside their folders under the names it was once moved to
  own_folder_with_a_file,    // a folder of the user's own holding a file (moved there while the folder was open)
  second_name,               // a second name of a file of the user's elsewhere (mode 0666)
  held_by_them,              // a file of the user's (0644) that another user's process holds a lock on
  held_through_a_child,      // the same, held by the taker's child once the taker ended
};

struct PlantCase {
  const char* name;
  Plant plant;
};

const PlantCase kPlants[] = {
    {"a link", Plant::link},
    {"a FIFO", Plant::fifo},
    {"their file", Plant::their_file},
    {"their empty folder", Plant::their_empty_folder},
    {"their folder with a file", Plant::their_folder_with_a_file},
    {"their folder with a file beside the names it was once moved to", Plant::names_taken_in_advance},
    {"a folder of the user's own with a file", Plant::own_folder_with_a_file},
    {"a second name", Plant::second_name},
    {"a lock they hold", Plant::held_by_them},
    {"a lock they hold through a child", Plant::held_through_a_child},
};

// How the program uses the name.
enum class Use {
  settings,       // read at the start, then replaced by each write
  settings_copy,  // where an unreadable settings file is kept
  instance_lock,
  lock,     // a left recording's lock: taken
  read,     // a note or the report: read
  scratch,  // the new copy a file is written through
};

struct NameCase {
  const char* name;
  const char* file;  // below the settings folder
  Use use;
};

const NameCase kNames[] = {
    {"the settings file", "settings.json", Use::settings},
    {"the settings file's new copy", "settings.json.new", Use::scratch},
    {"the unreadable settings' copy", "settings.json.bad", Use::settings_copy},
    {"that copy's new copy", "settings.json.bad.new", Use::scratch},
    {"the instance lock", "", Use::instance_lock},
    {"a left recording's lock", "recordings/tavol_recording_Ab12Cd.mkv.lock", Use::lock},
    {"a left recording's writer lock", "recordings/tavol_recording_Ab12Cd.mkv.writing", Use::lock},
    {"a left recording's note", "recordings/tavol_recording_Ab12Cd.mkv.json", Use::read},
    {"a note's new copy", "recordings/tavol_recording_Ab12Cd.mkv.json.new", Use::scratch},
    {"the report of left recordings", "recordings/left_recordings.json", Use::read},
    {"the report's new copy", "recordings/left_recordings.json.new", Use::scratch},
};

struct Entry {
  bool exists = false;
  struct stat st {};
};

Entry entry_at(const QString& path) {
  Entry e;
  e.exists = ::lstat(QFile::encodeName(path).constData(), &e.st) == 0;
  return e;
}

const QByteArray kElsewhere = "{\"theme\": \"dark\"}";  // a file of the user's outside the program's folders
const QByteArray kTheirs = "{\"screenshot_dir\": \"/their/place\", \"theme\": \"light\"}";
const QByteArray kUnreadable = "{\"theme\": ";
const QByteArray kUsersOwn = "{\"theme\": \"dark\"} ";  // what a file of the user's at the name holds

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

using Param = std::tuple<NameCase, PlantCase>;

class WhatAnotherUserPlanted : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    platform::sim::reset();
    ASSERT_TRUE(root.isValid());
    platform::sim::set_env("USERPROFILE", home().toStdString());
    ASSERT_TRUE(QDir().mkpath(work()));
    // Open, as an earlier version or the umask left them.
    QString dir = root.path();
    for (const QString& part : QStringList{"", "home", "AppData", "Local", "Brenvik", "Tavol-m", "recordings"}) {
      dir = part.isEmpty() ? dir : dir + '/' + part;
      ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    }
    ASSERT_TRUE(write_file(elsewhere(), kElsewhere));
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere()).constData(), 0666), 0);
  }
  void TearDown() override { platform::sim::reset(); }

  QString home() const { return root.path() + "/home"; }
  QString settings_dir() const { return home() + "/AppData/Local/Brenvik/Tavol-m"; }
  QString work() const { return settings_dir() + "/recordings"; }
  QString elsewhere() const { return root.path() + "/elsewhere.json"; }
  QString at(const NameCase& n) const {
    const std::string lock = platform::x11::instance_lock_name(platform::x11::host_name());
    return settings_dir() + '/' + (n.use == Use::instance_lock ? QString::fromStdString(lock) : QLatin1String(n.file));
  }

  QTemporaryDir root;
};

TEST_P(WhatAnotherUserPlanted, UnderANameOfTheProgramsIsSetAsideAndTheNameServesTheProgram) {
  const NameCase& n = std::get<0>(GetParam());
  const Plant plant = std::get<1>(GetParam()).plant;
  const bool root_user = ::geteuid() == 0;
  // Without root, a link, a FIFO and a second name are planted by the user.
  if (!root_user && plant != Plant::link && plant != Plant::fifo && plant != Plant::second_name &&
      plant != Plant::own_folder_with_a_file)
    GTEST_SKIP() << "another user's identity needs root";
  const bool held = plant == Plant::held_by_them || plant == Plant::held_through_a_child;
  const QString path = at(n);
  const QByteArray name = QFile::encodeName(path);
  // The settings folder and the working folder hold what the use needs beside the name.
  if (n.use == Use::settings_copy || QLatin1String(n.file) == QLatin1String("settings.json.bad.new"))
    ASSERT_TRUE(write_file(settings_dir() + "/settings.json", kUnreadable));
  const auto give = [&](const QString& p) {
    if (root_user) ASSERT_EQ(::lchown(QFile::encodeName(p).constData(), kOther, kOther), 0);
  };
  switch (plant) {
    case Plant::link:
      ASSERT_EQ(::symlink(QFile::encodeName(elsewhere()).constData(), name.constData()), 0);
      give(path);
      break;
    case Plant::fifo:
      ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
      give(path);
      break;
    case Plant::their_file:
      ASSERT_TRUE(write_file(path, kTheirs));
      ASSERT_EQ(::chmod(name.constData(), 0666), 0);
      give(path);
      break;
    case Plant::names_taken_in_advance:
      for (int n = 1; n <= 1000; ++n) {
        const QString taken = path + ".set-aside-" + QString::number(n);
        ASSERT_TRUE(QDir().mkpath(taken));
        give(taken);
      }
      [[fallthrough]];
    case Plant::their_folder_with_a_file:
    case Plant::own_folder_with_a_file:
      ASSERT_TRUE(QDir().mkpath(path));
      ASSERT_TRUE(write_file(path + "/inside", kTheirs));
      if (plant == Plant::own_folder_with_a_file) break;
      give(path + "/inside");
      give(path);
      break;
    case Plant::their_empty_folder:
      ASSERT_TRUE(QDir().mkpath(path));
      give(path);
      break;
    case Plant::second_name:
      ASSERT_EQ(::link(QFile::encodeName(elsewhere()).constData(), name.constData()), 0);
      break;
    case Plant::held_by_them:
    case Plant::held_through_a_child:
      ASSERT_TRUE(write_file(path, kUsersOwn));
      ASSERT_EQ(::chmod(name.constData(), 0644), 0);
      break;
  }
  const Entry planted = entry_at(path);
  std::optional<testutil::OtherUsersHold> hold;
  if (held) {
    hold.emplace(QStringList{path}, plant == Plant::held_through_a_child);
    ASSERT_EQ(hold->held(), 1);
  }

  testing::internal::CaptureStderr();
  switch (n.use) {
    case Use::settings:
    case Use::settings_copy: {
      SettingsManager s;
      // A file of the user's is read, through a second name too; nothing else is.
      const bool users = held || plant == Plant::second_name;
      if (n.use == Use::settings)
        EXPECT_EQ(s.get_theme(), users ? "dark" : "auto");
      s.set("color", "#00ff00");
      EXPECT_EQ(SettingsManager().get("color"), "#00ff00");
      if (n.use == Use::settings_copy) EXPECT_EQ(read_file(path), kUnreadable);
      break;
    }
    case Use::instance_lock: {
      const platform::x11::OwnFolder folder = open_settings_folder();
      const platform::x11::InstanceLock lock = platform::x11::take_instance_lock(folder, QFileInfo(path).fileName().toStdString());
      EXPECT_EQ(lock.state, platform::x11::InstanceLock::State::taken) << lock.problem;
      if (lock.fd >= 0) ::close(lock.fd);
      break;
    }
    case Use::lock: {
      ASSERT_TRUE(recording::prepare_working_folder(work(), false).usable);
      recording::WorkingLock lock(path);
      EXPECT_EQ(lock.try_lock(), recording::WorkingLock::Result::taken);
      EXPECT_EQ(read_file(path).trimmed().toLongLong(), ::getpid());
      lock.unlock();
      break;
    }
    case Use::read: {
      ASSERT_TRUE(recording::prepare_working_folder(work(), false).usable);
      const std::optional<QByteArray> text = recording::read_own_file(path, 4096);
      EXPECT_EQ(text.value_or("none"), held ? kUsersOwn : QByteArray("none"));
      break;
    }
    case Use::scratch: {
      if (path.startsWith(work())) {
        ASSERT_TRUE(recording::prepare_working_folder(work(), false).usable);
        const QString base = path.chopped(4);
        EXPECT_TRUE(recording::write_file_replacing(base, "[]"));
        EXPECT_EQ(read_file(base), "[]");
      } else {
        SettingsManager s;
        s.set("color", "#00ff00");
        EXPECT_EQ(SettingsManager().get("color"), "#00ff00");
        if (path.endsWith(".bad.new")) EXPECT_EQ(read_file(settings_dir() + "/settings.json.bad"), kUnreadable);
      }
      break;
    }
  }
  const std::string told = testing::internal::GetCapturedStderr();

  // What it named, and what was theirs, are as they were.
  EXPECT_EQ(read_file(elsewhere()), kElsewhere);
  EXPECT_EQ(mode_of(elsewhere()), 0666u);
  // A folder that holds something is moved whole beside the name, to the name told.
  const bool full_folder = plant == Plant::their_folder_with_a_file || plant == Plant::names_taken_in_advance ||
                           plant == Plant::own_folder_with_a_file;
  if (full_folder) {
    const QString aside = testutil::told_moved_to(told, path);
    ASSERT_FALSE(aside.isEmpty()) << told;
    EXPECT_EQ(QFileInfo(aside).path(), QFileInfo(path).path());
    EXPECT_EQ(read_file(aside + "/inside"), kTheirs);
    EXPECT_EQ(entry_at(aside).st.st_uid, plant == Plant::own_folder_with_a_file ? ::geteuid() : kOther);
    // Their folder now lies in the user's closed folder, out of its owner's reach.
    if (plant != Plant::own_folder_with_a_file)
      EXPECT_NE(told.find(" (root can remove it; its owner can no longer reach it here)"), std::string::npos) << told;
    if (plant == Plant::names_taken_in_advance)
      EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".set-aside-*"}).size(), 1001);
  }
  // The name stands for nothing, or for a file of the user's alone with that one name.
  const Entry now = entry_at(path);
  if (now.exists) {
    EXPECT_TRUE(S_ISREG(now.st.st_mode));
    EXPECT_EQ(now.st.st_uid, ::geteuid());
    EXPECT_EQ(now.st.st_nlink, 1u);
    EXPECT_EQ(now.st.st_mode & 07777, 0600u);
    // A note or a report of the user's that only they hold is read where it
    // lies; a lock is made anew. (The file they hold keeps its number.)
    if (held)
      EXPECT_EQ(now.st.st_dev == planted.st.st_dev && now.st.st_ino == planted.st.st_ino, n.use == Use::read);
  }
  // Each entry set aside is told, by its name; one replaced whole (a copy
  // written over it, a second name of a file read and then replaced) needs no word.
  const bool folder = plant == Plant::their_empty_folder || (full_folder && plant != Plant::own_folder_with_a_file);
  const bool opened = n.use != Use::settings_copy;
  const bool set_aside = folder || (!held && plant != Plant::second_name && plant != Plant::own_folder_with_a_file && opened) ||
                         (plant == Plant::second_name && (n.use == Use::lock || n.use == Use::instance_lock ||
                                                          n.use == Use::read));
  if (set_aside)
    EXPECT_NE(told.find(name.toStdString() + " was not this user's file"), std::string::npos) << told;
  if (held && (n.use == Use::instance_lock || n.use == Use::lock))
    EXPECT_NE(told.find(name.toStdString() + " was a lock that no process of this user's holds"), std::string::npos)
        << told;
}

std::string param_name(const testing::TestParamInfo<Param>& info) {
  return testutil::test_name_of(std::get<0>(info.param).name) + "__" +
         testutil::test_name_of(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(ProgramFolders, WhatAnotherUserPlanted,
                         testing::Combine(testing::ValuesIn(kNames), testing::ValuesIn(kPlants)), param_name);

}  // namespace
