// The text tool's in-place edit box. It only decides when typing ends and
// reports that through the two callbacks it is given.
#pragma once

#include <QPlainTextEdit>
#include <functional>

class _InlineTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  using Callback = std::function<void()>;

  _InlineTextEdit(Callback finish_cb, Callback cancel_cb, QWidget* parent = nullptr);

  Callback _finish_cb;
  Callback _cancel_cb;

 protected:
  // Escape cancels; Return/Enter commits unless Shift is held (then a line break).
  void keyPressEvent(QKeyEvent* event) override;
  // Losing the focus commits, except to a popup such as the box's own context menu.
  void focusOutEvent(QFocusEvent* event) override;
};
