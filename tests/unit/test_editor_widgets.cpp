// The line-width chooser (popup rows and closed face) and the inline text box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

namespace {

const QColor kBg(0x2a, 0x2a, 0x2a);

// Paints one row into a 100 x 30 picture and returns it.
QImage paint_row(const _ThicknessDelegate& d, QStandardItem* item, bool selected = false) {
  QStandardItemModel model;
  // The model takes ownership of the item and deletes it on return. Callers must therefore pass an
  // item made with new and not touch it afterwards.
  model.appendRow(item);
  QImage img(100, 30, QImage::Format_RGB32);
  img.fill(kBg);
  QPainter p(&img);
  QStyleOptionViewItem opt;
  opt.rect = QRect(0, 0, 100, 30);
  opt.palette.setBrush(QPalette::Highlight, QColor("#2D89EF"));
  if (selected) opt.state |= QStyle::State_Selected;
  d.paint(&p, opt, model.index(0, 0));
  // The painter is ended before the picture leaves the function, since a QImage should not be
  // handed on while a painter is still open on it.
  p.end();
  return img;
}

// Counts exact matches in one column, so the result is the line's thickness only while its edges
// are not blended with the background.
int line_thickness_at(const QImage& img, int x, QColor line) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) n += img.pixelColor(x, y) == line;
  return n;
}

TEST(ThicknessDelegate, RowSamples) {
  const QColor blue(0, 0, 255);
  _ThicknessDelegate d([&] { return blue; });
  // The thickness comes from the user data or, without it, from the row's text. Values below 1 are
  // raised to 1, and a text that is no number gives 2. The invalid QVariant stands for a row whose
  // user data was not set.
  struct Case {
    QVariant data;
    QString text;
    int thickness;
  } cases[] = {
      {4, "", 4}, {10, "", 10}, {1, "", 1}, {0, "", 1}, {-3, "", 1},
      {QVariant(), "4", 4}, {QVariant(), "", 2}, {QVariant(), "x", 2},
  };
  for (const auto& c : cases) {
    auto* item = new QStandardItem(c.text);
    if (c.data.isValid()) item->setData(c.data, Qt::UserRole);
    const QImage img = paint_row(d, item);
    EXPECT_EQ(line_thickness_at(img, 50, blue), c.thickness) << c.data.toInt() << " '" << c.text.toStdString() << "'";
    EXPECT_EQ(img.pixelColor(50, 0), kBg);  // no fill for a row that is not selected
  }
  // A 1-px line runs from left + 10 to right - 10, on the centre row.
  auto* one = new QStandardItem();
  one->setData(1, Qt::UserRole);
  const QImage img = paint_row(d, one);
  // QRect(0, 0, 100, 30) has right() = 99 and a centre row of 29 / 2 = 14, so the line covers the
  // columns 10 to 89, both included.
  EXPECT_EQ(img.pixelColor(10, 14), blue);
  EXPECT_EQ(img.pixelColor(89, 14), blue);
  EXPECT_EQ(img.pixelColor(9, 14), kBg);
  EXPECT_EQ(img.pixelColor(90, 14), kBg);
}

TEST(ThicknessDelegate, SelectedRowAndWhiteWithoutColourSource) {
  // With no colour source the line falls back to white. The pixel at (2, 2) lies outside the line
  // and so shows the highlight fill alone.
  _ThicknessDelegate d(nullptr);
  auto* item = new QStandardItem();
  item->setData(3, Qt::UserRole);
  const QImage img = paint_row(d, item, true);
  EXPECT_EQ(img.pixelColor(2, 2), QColor("#2D89EF"));
  EXPECT_EQ(line_thickness_at(img, 50, Qt::white), 3);
}

// Only the height has a floor: 20 is raised to 30, 36 stays, and the width of 57 passes through
// unchanged.
TEST(ThicknessDelegate, SizeHintIsAtLeastThirtyHigh) {
  _ThicknessDelegate d(nullptr);
  QStandardItemModel model;
  auto* low = new QStandardItem();
  low->setData(QSize(57, 20), Qt::SizeHintRole);
  auto* high = new QStandardItem();
  high->setData(QSize(57, 36), Qt::SizeHintRole);
  model.appendRow(low);
  model.appendRow(high);
  QStyleOptionViewItem opt;
  EXPECT_EQ(d.sizeHint(opt, model.index(0, 0)), QSize(57, 30));
  EXPECT_EQ(d.sizeHint(opt, model.index(1, 0)), QSize(57, 36));
}

TEST(ThicknessCombo, FaceShowsTheStretchedSample) {
  const QColor green(0, 255, 0);
  _ThicknessCombo combo;
  combo.setFixedSize(40, 40);
  // The icon is wider than the whole face, so the 44 columns must be squeezed to 40 - 2 = 38 while
  // the 12 rows stay as they are.
  combo.setIconSize(QSize(44, 12));
  QPixmap sample(44, 12);
  sample.fill(green);
  combo.addItem(QIcon(sample), QString(), 5);
  const QImage face = combo.grab().toImage();
  ASSERT_EQ(face.size(), QSize(40, 40));
  // 38 x 12 at (1, 14): one column free on each side.
  EXPECT_EQ(face.pixelColor(1, 14), green);
  // The last sample pixel is at 1 + 38 - 1 = 38 and 14 + 12 - 1 = 25; the four checks after it
  // look one pixel beyond each side.
  EXPECT_EQ(face.pixelColor(38, 25), green);
  EXPECT_NE(face.pixelColor(0, 20), green);
  EXPECT_NE(face.pixelColor(39, 20), green);
  EXPECT_NE(face.pixelColor(20, 13), green);
  EXPECT_NE(face.pixelColor(20, 26), green);

  // Without an icon only the frame and the drop-down part are drawn.
  _ThicknessCombo empty;
  empty.setFixedSize(40, 40);
  empty.addItem(QString(), 5);
  const QImage bare = empty.grab().toImage();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_NE(bare.pixelColor(x, y), green);
}

// The width is the face's less 2, but at least 2: a face of 3 gives 2, not 1. The origin is half
// the free space rounded down, also below zero: (41 - 12) / 2 = 14.5 gives 14, and for the 1 x 1
// face (1 - 2) / 2 = -0.5 gives -1 and (1 - 12) / 2 = -5.5 gives -6. Plain integer division would
// give 0 and -5 there.
TEST(ThicknessCombo, FaceGeometry) {
  EXPECT_EQ(width_chooser::face_target_width(40), 38);
  EXPECT_EQ(width_chooser::face_target_width(3), 2);
  EXPECT_EQ(width_chooser::face_pixmap_origin(QRect(0, 0, 40, 40), QSize(38, 12)), QPoint(1, 14));
  EXPECT_EQ(width_chooser::face_pixmap_origin(QRect(0, 0, 41, 41), QSize(38, 12)), QPoint(1, 14));
  EXPECT_EQ(width_chooser::face_pixmap_origin(QRect(0, 0, 1, 1), QSize(2, 12)), QPoint(-1, -6));
}

// A window that records the keys that reach it, holding the box and a second control.
class Host : public QWidget {
 public:
  Host() {
    auto* lay = new QVBoxLayout(this);
    box = new _InlineTextEdit([this] { ++finishes; }, [this] { ++cancels; }, this);
    other = new QLineEdit(this);
    lay->addWidget(box);
    lay->addWidget(other);
  }
  // Runs before QWidget's destructor deletes the children. The counters that the callbacks write
  // to are already gone by then, so the callbacks have to be cleared here.
  ~Host() override {
    // Hiding this window on destruction takes the focus from the box.
    box->_finish_cb = nullptr;
    box->_cancel_cb = nullptr;
  }
  _InlineTextEdit* box;
  QLineEdit* other;
  int finishes = 0, cancels = 0, host_keys = 0;

 protected:
  // Qt passes a key event that the box ignores on to its parent, so host_keys counts what leaks
  // out of the box.
  void keyPressEvent(QKeyEvent* e) override {
    // Bare modifier presses pass through the box; only real keys count.
    if (e->key() != Qt::Key_Shift && e->key() != Qt::Key_Control) ++host_keys;
  }
};

class TextBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: a widget gets the keyboard focus only in an active window. A failed
    // ASSERT here keeps the test body from running.
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    host.box->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(testutil::wait_until([&] { return host.box->hasFocus(); }));
  }
  Host host;
};

TEST_F(TextBox, EscapeCancelsAndGoesNoFurther) {
  QTest::keyClicks(host.box, "ab");
  QTest::keyClick(host.box, Qt::Key_Escape);
  EXPECT_EQ(host.cancels, 1);
  EXPECT_EQ(host.finishes, 0);
  EXPECT_EQ(host.host_keys, 0);
  // Cancelling leaves the text alone; what happens to the box is up to the callback.
  EXPECT_EQ(host.box->toPlainText(), "ab");
}

TEST_F(TextBox, ShiftReturnBreaksTheLineReturnCommits) {
  QTest::keyClicks(host.box, "ab");
  QTest::keyClick(host.box, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(host.box, "cd");
  EXPECT_EQ(host.finishes, 0);
  QTest::keyClick(host.box, Qt::Key_Return);
  EXPECT_EQ(host.finishes, 1);
  EXPECT_EQ(host.box->toPlainText(), "ab\ncd");
  // The callback only counts, so the box stays open and can commit repeatedly. Control+Return and
  // the keypad's Enter bring the count from 1 to 3; Shift with the keypad's Enter adds a line
  // break instead and leaves it at 3.
  QTest::keyClick(host.box, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClick(host.box, Qt::Key_Enter, Qt::KeypadModifier);
  QTest::keyClick(host.box, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_EQ(host.finishes, 3);
  EXPECT_EQ(host.box->toPlainText(), "ab\ncd\n");
  EXPECT_EQ(host.host_keys, 0);
  EXPECT_EQ(host.cancels, 0);
}

TEST_F(TextBox, FocusLossCommitsExceptToAPopup) {
  // Its own context menu takes the focus as a popup: the entry stays open.
  auto* menu = new QMenu(host.box);
  menu->addAction("x");
  // popup() returns at once, unlike exec(), which would hold the test in the menu's own event
  // loop.
  menu->popup(host.box->mapToGlobal(QPoint(5, 5)));
  ASSERT_TRUE(testutil::wait_until([&] { return QApplication::activePopupWidget() == menu; }));
  EXPECT_EQ(host.finishes, 0);
  menu->close();
  ASSERT_TRUE(testutil::wait_until([&] { return host.box->hasFocus(); }));
  EXPECT_EQ(host.finishes, 0);
  // Another control taking the focus commits.
  host.other->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(testutil::wait_until([&] { return host.other->hasFocus(); }));
  EXPECT_EQ(host.finishes, 1);
  EXPECT_EQ(host.cancels, 0);
  // Every other reason commits too.
  for (Qt::FocusReason r : {Qt::TabFocusReason, Qt::ActiveWindowFocusReason, Qt::OtherFocusReason}) {
    // The event goes straight to the box's handler, which works although the box no longer has the
    // focus. Three reasons on top of the one real loss make 4.
    QFocusEvent out(QEvent::FocusOut, r);
    QApplication::sendEvent(host.box, &out);
  }
  EXPECT_EQ(host.finishes, 4);
  QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(host.box, &popup);
  EXPECT_EQ(host.finishes, 4);
}

TEST(TextBoxInEditor, DestroyingTheEditorCallsNoCallback) {
  int calls = 0;
  QImage pic(20, 20, QImage::Format_RGB888);
  pic.fill(Qt::gray);
  auto* ed = new AreaOverlayEditorQt(nullptr, pic, AreaOverlayEditorQt::Bbox{0, 0, 20, 20}, "/tmp");
  ed->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ed));
  auto* box = new _InlineTextEdit([&] { ++calls; }, [&] { ++calls; }, ed);
  ed->text_input_widget = box;
  box->show();
  box->setFocus();
  // The box must really hold the focus, or deleting the editor would take no focus away and the
  // test would prove nothing.
  ASSERT_TRUE(testutil::wait_until([&] { return box->hasFocus(); }));
  // Deleted directly instead of closed, so the box loses its focus while the editor is being torn
  // down. Both callbacks raise the same counter, so either one would show.
  delete ed;
  EXPECT_EQ(calls, 0);
}

}  // namespace
