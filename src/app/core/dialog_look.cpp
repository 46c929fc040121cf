/*
 * Runs message boxes, a colour chooser and a folder chooser in dark or light colours. The theme's
 * palette fills one style sheet, which is set on the dialog before it is shown. Each dialog is a
 * heap child of the given parent and runs its own event loop, during which the parent may be
 * destroyed and take the dialog along. The guarded pointer is therefore tested after exec(),
 * before the result is read and the dialog deleted.
 */
#include "app/core/dialog_look.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>

namespace dialog_look {
namespace {

// Opaque colours of a dialog in one theme.
struct Palette {
  QColor background;
  QColor text;
  QColor border;
  QColor button;
  QColor accent;
};

const Palette kDark{QColor(0x16, 0x1b, 0x22), QColor(0xc9, 0xd1, 0xd9), QColor(0x30, 0x36, 0x3d),
                    QColor(0x21, 0x26, 0x2d), QColor(0x58, 0xa6, 0xff)};
const Palette kLight{QColor(0xf6, 0xf8, 0xfa), QColor(0x24, 0x29, 0x2f), QColor(0xd0, 0xd7, 0xde),
                     QColor(0xff, 0xff, 0xff), QColor(0x09, 0x69, 0xda)};

QMessageBox::StandardButton run_box(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, bool dark) {
  // Guarded: the box dies with its parent should that close while the box runs.
  QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  apply(box, dark);
  const int result = box->exec();
  // NoButton tells the caller that the box vanished with its parent; the box has only an Ok
  // button, so no click gives this value.
  if (!box) return QMessageBox::NoButton;
  delete box.data();
  return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

QString style_sheet(bool dark) {
  const Palette& p = dark ? kDark : kLight;
  const QString bg = p.background.name(), text = p.text.name(), border = p.border.name(),
                button = p.button.name(), accent = p.accent.name();
  // The numbers, not the order in the text, choose the colour: %1 background, %2 text, %3 border,
  // %4 button, %5 accent. A change in the order of the arguments below must be matched here.
  return QStringLiteral(
             "QMessageBox, QColorDialog, QFileDialog { background-color: %1; }\n"
             "QWidget { color: %2; }\n"
             "QLabel { background-color: transparent; }\n"
             "QPushButton, QToolButton { background-color: %4; border: 1px solid %3; border-radius: 6px; }\n"
             "QPushButton { padding: 5px 16px; min-width: 64px; }\n"
             "QToolButton { padding: 2px; }\n"
             "QHeaderView::section { background-color: %4; border: none; border-right: 1px solid %3; "
             "border-bottom: 1px solid %3; padding: 2px 6px; }\n"
             "QPushButton:hover, QToolButton:hover, QPushButton:default { border-color: %5; }\n"
             "QLineEdit, QSpinBox, QComboBox, QListView, QTreeView { background-color: %4; border: 1px solid %3; "
             "selection-background-color: %5; selection-color: #ffffff; }\n")
      .arg(bg, text, border, button, accent);
}

void apply(QWidget* dialog, bool dark) {
  if (!dialog) return;
  dialog->setStyleSheet(style_sheet(dark));
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text, bool dark) {
  return run_box(QMessageBox::Critical, parent, title, text, dark);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text, bool dark) {
  return run_box(QMessageBox::Warning, parent, title, text, dark);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text, bool dark) {
  return run_box(QMessageBox::Information, parent, title, text, dark);
}

// Returns an invalid colour when the user cancels or the parent goes away, so callers must test
// isValid() before using it.
QColor get_color(const QColor& initial, QWidget* parent, const QString& title, bool dark) {
  QPointer<QColorDialog> dialog = new QColorDialog(initial, parent);
  dialog->setWindowTitle(title);
  apply(dialog, dark);
  const int result = dialog->exec();
  if (!dialog) return {};
  const QColor chosen = result == QDialog::Accepted ? dialog->selectedColor() : QColor();
  delete dialog.data();
  return chosen;
}

QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir, bool dark) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, dir);
  dialog->setFileMode(QFileDialog::Directory);
  // Has an effect only in Directory mode, which the line above sets.
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  apply(dialog, dark);
  const int result = dialog->exec();
  if (!dialog) return {};
  // value(0) yields an empty string for an empty list, where at(0) would be out of range.
  // Cancelling gives an empty string too, so callers need one test for no folder.
  const QString chosen = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
  delete dialog.data();
  return chosen;
}

}  // namespace dialog_look
