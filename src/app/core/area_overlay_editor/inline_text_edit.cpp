#include "app/core/area_overlay_editor/inline_text_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>

_InlineTextEdit::_InlineTextEdit(Callback finish_cb, Callback cancel_cb, QWidget* parent)
    : QPlainTextEdit(parent), _finish_cb(std::move(finish_cb)), _cancel_cb(std::move(cancel_cb)) {}

void _InlineTextEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    if (_cancel_cb) _cancel_cb();
    event->accept();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (event->modifiers() & Qt::ShiftModifier) {
      QPlainTextEdit::keyPressEvent(event);
      return;
    }
    if (_finish_cb) _finish_cb();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void _InlineTextEdit::focusOutEvent(QFocusEvent* event) {
  // The context menu takes the focus with the popup reason and hands it back
  // when it closes; committing there would delete the box under the menu.
  if (event->reason() != Qt::PopupFocusReason && _finish_cb) _finish_cb();
  QPlainTextEdit::focusOutEvent(event);
}
