// Message boxes and standard dialogs with a readable look of their own. A
// dialog inherits the style sheet of the window it is opened from (the glass
// windows' transparent backgrounds and theme text colours), which leaves it
// black or grey on black; a sheet of its own takes precedence over that.
#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace dialog_look {

// The dialog's own sheet: opaque background, text, border, button and field colours.
QString style_sheet(bool dark);
// Gives `dialog` that sheet.
void apply(QWidget* dialog, bool dark);

// Modal boxes as QMessageBox's static functions, with the theme's look.
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text, bool dark);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text, bool dark);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text, bool dark);

// QColorDialog::getColor with the theme's look; invalid when cancelled.
QColor get_color(const QColor& initial, QWidget* parent, const QString& title, bool dark);
// QFileDialog::getExistingDirectory with the theme's look; empty when cancelled.
QString get_existing_directory(QWidget* parent, const QString& caption, const QString& dir, bool dark);

}  // namespace dialog_look
