// Error boxes as the screen shows them: opened from the editor (a translucent
// window over the main window), from the settings dialog, for the main
// window and, not modal, for a recording, in both themes; their background,
// text and button read from the X server's screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/core/area_overlay_editor.h"
#include "app/core/dialog_look.h"
#include "app/core/recording.h"
#include "app/core/settings_window.h"
#include "app/core/tray.h"
#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

namespace {

// Makes the program open its error boxes and standard dialogs, then judges them by pixels grabbed
// from the screen instead of by their palettes or style sheets. Since a modal box blocks the code
// that opens it, a polling timer is started first; it fires inside the box's own event loop,
// samples the colours, stores them for the test and closes the box, which lets the opener return.
// The theme has to be set before the windows are built, and each case runs once dark and once
// light.
struct Rgb {
  int r, g, b;
};
// The colours the eye needs: an opaque background, text that stands out, a button face.
struct ExpectedLook {
  Rgb background, text, button;
};
// Button and background differ by 11 in each channel in the dark look and by up to 9 in the light
// one, so the tolerance of 8 used in the tests still tells them apart.
const ExpectedLook kDarkLook{{0x16, 0x1b, 0x22}, {0xc9, 0xd1, 0xd9}, {0x21, 0x26, 0x2d}};
const ExpectedLook kLightLook{{0xf6, 0xf8, 0xfa}, {0x24, 0x29, 0x2f}, {0xff, 0xff, 0xff}};

// The largest difference in one channel, not a sum: (246, 248, 250) against white gives 9, 7 and
// 5, hence 9.
int distance(const QColor& c, const Rgb& e) {
  return std::max({std::abs(c.red() - e.r), std::abs(c.green() - e.g), std::abs(c.blue() - e.b)});
}
int distance(const QColor& a, const QColor& b) { return distance(a, Rgb{b.red(), b.green(), b.blue()}); }

std::string describe(const QColor& c) { return c.name().toStdString(); }

// What the screen showed of the first message box that opened.
struct SeenBox {
  bool shown = false;
  QString text;
  QColor background;
  QColor strongest_text;  // the label's pixel farthest from the background
  QColor button;
};

// The message box open now: the modal one, else one that is shown without blocking.
QMessageBox* open_message_box() {
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return box;
  // allWidgets also lists hidden widgets, so a box that was closed but not yet deleted must be
  // passed over.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// Reads the next message box from the screen once it has been painted, then closes it.
std::unique_ptr<QTimer> read_next_box(SeenBox& seen) {
  // The caller keeps the timer alive until the box has been read, and seen must outlive it because
  // the handler writes through a reference.
  auto timer = std::make_unique<QTimer>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, &seen, clock] {
    QMessageBox* box = open_message_box();
    if (!box) {
      // After ten seconds without a message box, some other modal window may be holding up the
      // opener; closing it lets the test go on and fail on seen.shown instead of hanging.
      if (clock->elapsed() > 10000) {
        t->stop();
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
      }
      return;
    }
    // Stopped before the waits below, which process events: another tick would enter this handler
    // again for the same box.
    t->stop();
    QTest::qWaitForWindowExposed(box);
    testutil::wait_until([] { return false; }, 300);  // painted and on the screen
    const QRect g = box->geometry();
    // Taken from the screen, not rendered from the widget, so a see-through background shows up as
    // the colours behind it. The image starts at the box's top left corner, so box coordinates
    // serve as pixel positions as long as the screen isn't scaled.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    seen.shown = true;
    seen.text = box->text();
    // Near the bottom left corner, clear of the label and the button; in a box 150 high this is
    // (3, 146).
    seen.background = screen.pixelColor(3, g.height() - 4);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      const QRect r(label->mapTo(box, QPoint(0, 0)), label->size());
      // Smoothed glyph edges mix text and background, so the farthest pixel comes closest to the
      // real text colour. Starting at -1 makes the first pixel count even if it equals the
      // background.
      int best = -1;
      for (int y = r.top(); y <= r.bottom() && y < screen.height(); ++y)
        for (int x = r.left(); x <= r.right() && x < screen.width(); ++x) {
          const int d = distance(screen.pixelColor(x, y), seen.background);
          if (d > best) {
            best = d;
            seen.strongest_text = screen.pixelColor(x, y);
          }
        }
    }
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      // Six pixels in at half height: past the border, yet left of the centred caption.
      const QPoint at = ok->mapTo(box, QPoint(6, ok->height() / 2));
      seen.button = screen.pixelColor(at);
    }
    // Ends the box's event loop, so the blocked opener continues; a box that isn't modal is simply
    // closed.
    box->accept();
  });
  t->start(20);
  return timer;
}

class MessageBoxesX11 : public ::testing::Test {
 public:
  void SetUp() override {
    platform::sim::reset();
    ASSERT_TRUE(home.isValid());
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    // No folder can be created beneath a regular file, whatever the user's rights, so saving to
    // blocked + "/shots" fails reliably.
    blocked = home.path() + "/file_not_folder";
    ASSERT_TRUE(testutil::write_file(blocked, "x"));
  }
  void TearDown() override {
    // The palette belongs to the whole application and would otherwise carry over into later
    // tests.
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
    platform::sim::reset();
  }
  // The stored theme and a system palette of the same kind.
  void use_theme(bool dark) {
    const QString dir = home.path() + "/AppData/Local/Brenvik/Tavol-m";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(testutil::write_file(dir + "/settings.json",
                                     dark ? R"({"theme": "dark"})" : R"({"theme": "light"})"));
    // QPalette derives its other roles from this one colour, so a dark value also brings light
    // text.
    QApplication::setPalette(QPalette(dark ? QColor(32, 32, 32) : QColor(240, 240, 240)));
  }

  QTemporaryDir home;
  QString blocked;  // a file where a folder is wanted
};

TEST_F(MessageBoxesX11, EveryOpenerShowsAReadableBoxInItsTheme) {
  TAVOL_REQUIRE_DISPLAY();
  struct Opener {
    const char* name;
    const char* text_start;
    std::function<void(MessageBoxesX11&)> open;
  };
  const Opener openers[] = {
      {"editor save", "Не удалось сохранить изображение: ",
       [](MessageBoxesX11& f) {
         ScreenCaptureMainWindow window;
         window.show();
         QImage picture(200, 120, QImage::Format_RGB888);
         picture.fill(QColor(200, 60, 60));
         const QRect screen = QGuiApplication::primaryScreen()->geometry();
         const AreaOverlayEditorQt::Bbox area{screen.left() + 300, screen.top() + 200, screen.left() + 500,
                                              screen.top() + 320};
         QPointer<AreaOverlayEditorQt> editor =
             new AreaOverlayEditorQt(&window, picture, area, f.blocked + "/shots", {});
         // A failed assertion in an opener leaves only that lambda; the test itself then stops at
         // seen.shown.
         ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
         QApplication::processEvents();
         editor->save_image();
         // A failed save can leave the editor open, while the QPointer turns null if it has
         // already been deleted.
         if (editor) editor->close();
         testutil::wait_until([&] { return editor.isNull(); });
       }},
      {"settings dialog", "Укажите папку для сохранения полным путём: ",
       [](MessageBoxesX11&) {
         ScreenCaptureMainWindow window;
         SettingsWindowQt dialog(&window, window.settings.get());
         dialog.show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
         // Not an absolute path, so accept() answers with the error box.
         dialog.folder_edit->setText(QStringLiteral("relative/shots"));
         dialog.accept();
       }},
      {"screenshot fallback save", "Не удалось сохранить скриншот: ",
       [](MessageBoxesX11& f) {
         ScreenCaptureMainWindow window;
         window.show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
         window.settings->set("screenshot_dir", (f.blocked + "/shots").toStdString());
         window.screenshot_manager->save_screenshot(QImage(10, 10, QImage::Format_RGB888));
       }},
      {"recording failure notice", "Ошибка при сохранении записи: ",
       [](MessageBoxesX11&) {
         ScreenCaptureMainWindow window;
         window.show();
         ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
         // With no tray to carry the notice, it comes as a message box; the override is global and
         // is lifted again below.
         set_system_tray_available_override(false);
         // Not modal: it is read while the program goes on.
         RecordingManager::show_failure_notice(
             &window, QStringLiteral("Ошибка при сохранении записи: Процесс записи видео завершился"));
         // The call above returns while the box is still open. Window must live until the reader
         // has closed it, and the limit exceeds the reader's own ten seconds.
         testutil::wait_until([] { return open_message_box() == nullptr; }, 15000);
         set_system_tray_available_override(std::nullopt);
       }},
  };
  for (const bool dark : {true, false}) {
    for (const Opener& opener : openers) {
      SCOPED_TRACE(std::string(opener.name) + (dark ? ", dark" : ", light"));
      use_theme(dark);
      const ExpectedLook& look = dark ? kDarkLook : kLightLook;
      SeenBox seen;
      // Must precede the opener, which may not return until the reader has closed its box.
      auto reader = read_next_box(seen);
      opener.open(*this);
      ASSERT_TRUE(seen.shown);
      EXPECT_TRUE(seen.text.startsWith(QString::fromUtf8(opener.text_start))) << seen.text.toStdString();
      EXPECT_LE(distance(seen.background, look.background), 8) << describe(seen.background);
      // Looser than the other limits because thin, smoothed strokes may not reach the full text
      // colour. The next check asks for contrast as well: the dark look's nominal distance is 183,
      // well above 120.
      EXPECT_LE(distance(seen.strongest_text, look.text), 40) << describe(seen.strongest_text);
      EXPECT_GE(distance(seen.strongest_text, seen.background), 120) << describe(seen.strongest_text);
      EXPECT_LE(distance(seen.button, look.button), 8) << describe(seen.button);
    }
  }
}

TEST_F(MessageBoxesX11, StandardDialogsOpenedFromTheSettingsDialogAreOpaque) {
  TAVOL_REQUIRE_DISPLAY();
  const struct {
    const char* name;
    std::function<void(QWidget* parent, bool dark)> open;
  } dialogs[] = {
      {"colour dialog",
       [](QWidget* parent, bool dark) { dialog_look::get_color(QColor(10, 20, 30), parent, "colour", dark); }},
      {"folder chooser",
       [](QWidget* parent, bool dark) { dialog_look::get_existing_directory(parent, "folder", "/tmp", dark); }},
  };
  for (const bool dark : {true, false}) {
    for (const auto& d : dialogs) {
      SCOPED_TRACE(std::string(d.name) + (dark ? ", dark" : ", light"));
      use_theme(dark);
      ScreenCaptureMainWindow window;
      SettingsWindowQt settings(&window, window.settings.get());
      settings.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
      QColor background;
      QTimer reader;
      QObject::connect(&reader, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The settings dialog may itself be the active modal widget until the dialog under test
        // opens on top of it.
        if (!modal || modal == &settings) return;
        reader.stop();
        QTest::qWaitForWindowExposed(modal);
        testutil::wait_until([] { return false; }, 300);
        const QRect g = modal->geometry();
        // One pixel in screen coordinates, at the same bottom left spot as for the message boxes.
        background = QGuiApplication::primaryScreen()->grabWindow(0, g.x() + 3, g.y() + g.height() - 4, 1, 1)
                         .toImage()
                         .pixelColor(0, 0);
        // Dismisses the dialog without a choice, so the blocking call in d.open returns.
        modal->close();
      });
      reader.start(20);
      d.open(&settings, dark);
      // A default QColor is invalid, so this fails if the reader never sampled a dialog.
      ASSERT_TRUE(background.isValid());
      EXPECT_LE(distance(background, dark ? kDarkLook.background : kLightLook.background), 8)
          << describe(background);
    }
  }
}

}  // namespace
