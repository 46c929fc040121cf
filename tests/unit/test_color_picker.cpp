/*
 * Drives a ColorPickerDialog through its own widgets and checks that sliders, spin boxes, hex
 * field, preview and get_color() agree after a change from any side. The fixture points the
 * program folder at an empty temporary directory, so the window icon depends only on what a test
 * saves there before it builds the dialog. Most tests act on a dialog directly; those about the
 * result code run it modally, with the user's action queued to happen inside the event loop.
 */
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/core/color_picker.h"
#include "app/platform/sim/sim_control.h"

namespace {

class ColorPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    // A fatal failure in SetUp makes the framework skip the test body, so no dialog is built
    // without a usable folder.
    ASSERT_TRUE(progdir.isValid());
    platform::sim::set_program_dir(progdir.path().toStdString());
  }
  void TearDown() override { platform::sim::reset(); }

  // Matches the whole caption, tick or cross included, and gives null when no button has it.
  static QPushButton* button(ColorPickerDialog& d, const QString& text) {
    for (QPushButton* b : d.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Row and column count from 0. Null means an empty cell or a widget that is not a push button.
  static QPushButton* swatch(ColorPickerDialog& d, int row, int col) {
    auto* grid = d.findChild<QGridLayout*>();
    if (!grid || !grid->itemAtPosition(row, col)) return nullptr;
    return qobject_cast<QPushButton*>(grid->itemAtPosition(row, col)->widget());
  }
  // The hex text is passed in rather than worked out from r, g and b, because the field keeps the
  // letter case the user typed. The preview is compared with QColor::name(), which is lower case.
  static void expect_shows(ColorPickerDialog& d, int r, int g, int b, const QString& hex) {
    EXPECT_EQ(d.r_slider->value(), r);
    EXPECT_EQ(d.g_slider->value(), g);
    EXPECT_EQ(d.b_slider->value(), b);
    EXPECT_EQ(d.r_spin->value(), r);
    EXPECT_EQ(d.g_spin->value(), g);
    EXPECT_EQ(d.b_spin->value(), b);
    EXPECT_EQ(d.hex_input->text(), hex);
    EXPECT_TRUE(d.color_preview->styleSheet().contains(QColor(r, g, b).name()))
        << d.color_preview->styleSheet().toStdString();
  }
  // Runs exec() with `act` done from inside its event loop.
  static int exec_with(ColorPickerDialog& d, std::function<void()> act) {
    // The zero timer can fire only once exec() has started its event loop. The action has to close
    // the dialog, or exec() would not return.
    QTimer::singleShot(0, &d, std::move(act));
    return d.exec();
  }

  QTemporaryDir progdir;
};

}  // namespace

TEST_F(ColorPickerTest, DefaultIsRedAndWindowIsBuilt) {
  ColorPickerDialog d;
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Выбор цвета"));
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.minimumSize(), QSize(560, 480));
  EXPECT_EQ(d.maximumSize(), QSize(560, 480));
  EXPECT_TRUE(d.windowIcon().isNull());  // no icon.ico in the program folder
  EXPECT_EQ(d.get_color(), QColor(255, 0, 0));
  EXPECT_FALSE(d.updating);
  expect_shows(d, 255, 0, 0, QStringLiteral("#FF0000"));
  EXPECT_EQ(d.hex_input->maxLength(), 7);
  EXPECT_EQ(d.hex_input->placeholderText(), QStringLiteral("#RRGGBB"));

  // 30 swatches in 6 columns, palette 6*32 + 5*6 + 2 + 2 wide.
  auto* grid = d.findChild<QGridLayout*>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->count(), 30);
  EXPECT_EQ(grid->rowCount(), 5);
  EXPECT_EQ(grid->columnCount(), 6);
  EXPECT_EQ(grid->parentWidget()->maximumWidth(), 226);
  EXPECT_EQ(grid->parentWidget()->minimumWidth(), 226);
  // The last cell: 4 * 6 + 5 = 29, the thirtieth swatch counted from 0.
  ASSERT_NE(swatch(d, 4, 5), nullptr);
  EXPECT_TRUE(swatch(d, 4, 5)->styleSheet().contains("#C0CA33"));
  EXPECT_EQ(swatch(d, 4, 5)->size(), QSize(32, 32));

  QPushButton* ok = button(d, QStringLiteral("✓ Выбрать"));
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  ASSERT_NE(button(d, QStringLiteral("✕ Отмена")), nullptr);
}

TEST_F(ColorPickerTest, IconFromProgramFolderWhenPresent) {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::red);
  // Where no ICO writer is installed, PNG data goes under the same name; Qt can recognise an image
  // by its content.
  ASSERT_TRUE(img.save(progdir.filePath("icon.ico"), "ICO") || img.save(progdir.filePath("icon.ico"), "PNG"));
  ColorPickerDialog d;
  EXPECT_FALSE(d.windowIcon().isNull());
}

TEST_F(ColorPickerTest, SwatchSetsEverything) {
  ColorPickerDialog d(QColor(0, 0, 255));
  d.show();
  QPushButton* brown = swatch(d, 3, 3);
  ASSERT_NE(brown, nullptr);
  QTest::mouseClick(brown, Qt::LeftButton);
  EXPECT_EQ(d.get_color(), QColor(139, 69, 19));
  expect_shows(d, 139, 69, 19, QStringLiteral("#8B4513"));
  // Looks at a rendered pixel, as a style sheet can hold the right text and still not be painted.
  EXPECT_EQ(QColor(d.color_preview->grab().toImage().pixel(60, 60)), QColor(139, 69, 19));
  EXPECT_FALSE(d.updating);
}

TEST_F(ColorPickerTest, HexFieldTakesOnlyCompleteColours) {
  ColorPickerDialog d;
  d.show();
  d.hex_input->clear();  // an empty text is ignored
  EXPECT_EQ(d.get_color(), QColor(255, 0, 0));
  // The keys arrive one at a time, so the field passes through six incomplete texts before the
  // seventh character makes a colour.
  QTest::keyClicks(d.hex_input, "#00aeef");
  EXPECT_EQ(d.get_color(), QColor(0, 174, 239));
  expect_shows(d, 0, 174, 239, QStringLiteral("#00aeef"));  // typed text kept as typed

  // One text is too short, one has a non-hex letter and one has seven characters but no leading #.
  // The last two have the right length, but hold a space or a sign that a lenient number parser
  // might let through. The previous colour must survive each of them.
  for (const char* bad : {"#00aee", "#00AEEG", "00AEEFF", "#0 aeef", "#-1aeef"}) {
    d.hex_input->setText(QString::fromLatin1(bad));
    EXPECT_EQ(d.get_color(), QColor(0, 174, 239)) << bad;
    EXPECT_EQ(d.r_slider->value(), 0) << bad;
    EXPECT_EQ(d.g_spin->value(), 174) << bad;
  }

  // The last bad text fills all seven places, so without this the typed keys would be refused.
  d.hex_input->clear();
  QTest::keyClicks(d.hex_input, "#12345678");
  EXPECT_EQ(d.hex_input->text(), QStringLiteral("#123456"));
  EXPECT_EQ(d.get_color(), QColor(0x12, 0x34, 0x56));
}

TEST_F(ColorPickerTest, SlidersAndSpinBoxesFollowEachOther) {
  ColorPickerDialog d;
  d.show();
  d.g_slider->setValue(128);
  EXPECT_EQ(d.get_color(), QColor(255, 128, 0));
  expect_shows(d, 255, 128, 0, QStringLiteral("#FF8000"));

  d.b_spin->setFocus();
  d.b_spin->selectAll();
  // Checked without Enter or a change of focus, so the value has to be taken over while typing.
  // 100 is 0x64, the last pair of the hex text.
  QTest::keyClicks(d.b_spin, "100");
  EXPECT_EQ(d.get_color(), QColor(255, 128, 100));
  expect_shows(d, 255, 128, 100, QStringLiteral("#FF8064"));

  QTest::keyClick(d.r_spin, Qt::Key_Down);
  EXPECT_EQ(d.get_color(), QColor(254, 128, 100));
  EXPECT_EQ(d.r_slider->value(), 254);
  EXPECT_FALSE(d.updating);
}

TEST_F(ColorPickerTest, InvalidInitialColourShownAsBlack) {
  // Braces are needed: with round brackets this line would declare a function.
  ColorPickerDialog d{QColor()};
  expect_shows(d, 0, 0, 0, QStringLiteral("#000000"));
  // The widgets show black, yet get_color() still hands back the invalid colour until the user
  // picks one.
  EXPECT_FALSE(d.get_color().isValid());
  QTest::mouseClick(swatch(d, 0, 1), Qt::LeftButton);
  EXPECT_EQ(d.get_color(), QColor(0xFF, 0x44, 0x44));
}

TEST_F(ColorPickerTest, AcceptAndCancel) {
  struct Case {
    const char* name;
    std::function<void(ColorPickerDialog&)> act;
    int code;
    // Expected from get_color() after a rejected dialog too. Cancel does not roll back: the moved
    // slider leaves (10, 200, 30), so a caller must look at the result code before using the
    // colour.
    QColor colour;
  };
  // Alpha 40 tells apart the paths that keep the colour from those that rebuild it: untouched
  // dialogs return 40, while a moved slider or a typed hex text gives an opaque colour.
  const QColor start(10, 20, 30, 40);
  const Case cases[] = {
      {"accept unchanged keeps alpha", [](auto& d) { button(d, "✓ Выбрать")->click(); }, QDialog::Accepted, start},
      {"cancel", [](auto& d) {
         d.g_slider->setValue(200);
         button(d, "✕ Отмена")->click();
       }, QDialog::Rejected, QColor(10, 200, 30)},
      {"escape", [](auto& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected, start},
      {"window closed", [](auto& d) { d.close(); }, QDialog::Rejected, start},
      {"enter in the hex field accepts the last valid colour", [](auto& d) {
         d.hex_input->setFocus();
         d.hex_input->selectAll();
         QTest::keyClicks(d.hex_input, "#00FF88");
         QTest::keyClick(d.hex_input, Qt::Key_Backspace);  // "#00FF8": ignored
         // Return reaches the default button, so the dialog is accepted although the field holds
         // an incomplete text.
         QTest::keyClick(d.hex_input, Qt::Key_Return);
       }, QDialog::Accepted, QColor(0, 255, 0x88)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorPickerDialog d(start);
    const int code = exec_with(d, [&] { c.act(d); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(d.get_color(), c.colour);
    EXPECT_EQ(d.get_color().alpha(), c.colour.alpha());
  }
}
