// Inline text entry: a translucent box at the press point that grows with its
// text and becomes a "text" annotation on commit.
#include <QFont>
#include <QFontMetrics>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/inline_text_edit.h"
#include "app/core/area_overlay_editor/interaction_rules.h"

namespace {

// The box's frame (2 px border each side) and the text cursor: room the
// layout needs beside the text itself, so a line never wraps early.
constexpr int kFrameSlack = 6;

// Cuts whitespace from the end only, newlines included, and leaves leading and inner spaces alone:
// for "ab \n" n falls from 4 to 2.
QString without_trailing_space(QString text) {
  qsizetype n = text.size();
  while (n > 0 && text.at(n - 1).isSpace()) --n;
  text.truncate(n);
  return text;
}

}  // namespace

// Opens the entry box at click_pos, a point in window coordinates. A box that is still open is
// committed first, so at most one exists and its text is not lost.
void AreaOverlayEditorQt::_start_text_input(const QPoint& click_pos) {
  if (text_editing && text_input_widget) _finish_text_input();
  text_editing = true;
  _text_input_click_pos = click_pos;
  const int font_size = editor_interaction::text_font_size(line_width);
  _text_input_font_size = font_size;

  // The box keeps these callbacks, so they hold a guarded pointer and do nothing once the editor
  // is gone.
  QPointer<AreaOverlayEditorQt> self(this);
  auto* box = new _InlineTextEdit(
      [self] {
        if (self) self->_finish_text_input();
      },
      [self] {
        if (self) self->_cancel_text_input();
      },
      this);
  text_input_widget = box;
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font(QStringLiteral("Arial"), font_size);
  font.setBold(true);
  box->setFont(font);
  // With no document margin, padding and frame are the only room beside the text, which is what
  // the size calculation counts on.
  box->document()->setDocumentMargin(0);
  const QString color = current_color.name();
  box->setStyleSheet(QStringLiteral("QPlainTextEdit {"
                                    "background-color: rgba(0, 0, 0, 120);"
                                    "color: %1;"
                                    "border: 2px solid %1;"
                                    "border-radius: 6px;"
                                    "padding: %2px;"
                                    "}")
                         .arg(color)
                         .arg(_text_input_padding));
  box->move(click_pos);
  box->setFocus();
  box->show();
  // An empty box has not reported a text change yet, so the first size is set by the direct call
  // that follows.
  connect(box, &QPlainTextEdit::textChanged, this, &AreaOverlayEditorQt::_update_text_input_size);
  _update_text_input_size();
}

// Fits the box to its text: the widest line gives the width and the number of lines the height.
// Each text block is one typed line, since the box is meant never to wrap.
void AreaOverlayEditorQt::_update_text_input_size() {
  if (!text_input_widget) return;
  _InlineTextEdit* box = text_input_widget;
  // The plain-text layout reports its height in lines, so the text is
  // measured with the box's font instead.
  const QFontMetrics fm(box->font());
  int dw = 0;
  int lines = 0;
  for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) {
    dw = std::max(dw, fm.horizontalAdvance(b.text()));
    ++lines;
  }
  // At least one line is counted. Three lines with a spacing of 20 give 60, passed on as 66 with
  // the slack.
  const int dh = std::max(1, lines) * fm.lineSpacing();
  box->setFixedSize(editor_interaction::text_box_size(dw + kFrameSlack, dh + kFrameSlack, _text_input_padding,
                                                      fm.lineSpacing()));
}

// Commits the entry: text with something visible in it becomes an item and a saved state, blank
// text just closes the box. Calls without an open box, or made while a commit is running, return
// at once.
void AreaOverlayEditorQt::_finish_text_input() {
  if (!text_input_widget || _finishing_text_input) return;
  _finishing_text_input = true;
  _InlineTextEdit* box = text_input_widget;
  const QString text = box->toPlainText();
  if (!text.trimmed().isEmpty()) {
    const QPoint click = _text_input_click_pos.value_or(QPoint(0, 0));
    // The font size is the one fixed when the box opened, so a later change of line width does not
    // alter it; the colour is the one current at commit.
    const int size = _text_input_font_size.value_or(editor_interaction::text_font_size(line_width));
    const int line_spacing = QFontMetrics(box->font()).lineSpacing();
    AnnotationItem item;
    item.type = QStringLiteral("text");
    item.rect = editor_interaction::text_commit_rect(click, _text_input_padding, box->size(), line_spacing);
    item.pos = click;
    item.text = without_trailing_space(text);
    item.color = current_color;
    item.size = size;
    drawn_items.append(std::move(item));
    save_state();
  }
  // The members are cleared before the box is hidden, so whatever the hiding triggers finds no
  // entry in progress.
  disconnect(box, &QPlainTextEdit::textChanged, this, &AreaOverlayEditorQt::_update_text_input_size);
  text_input_widget = nullptr;
  text_editing = false;
  box->hide();  // may take the focus away, which asks to finish again: ignored
  // Deletion waits for the event loop because this method may be running inside a callback made by
  // the box itself.
  box->deleteLater();
  _finishing_text_input = false;
  update();
}

// Same teardown as a commit, but nothing is added to drawn_items and no state is saved. The finish
// request that hiding may cause finds text_input_widget already null and returns.
void AreaOverlayEditorQt::_cancel_text_input() {
  if (!text_input_widget || _finishing_text_input) return;
  _InlineTextEdit* box = text_input_widget;
  disconnect(box, &QPlainTextEdit::textChanged, this, &AreaOverlayEditorQt::_update_text_input_size);
  text_input_widget = nullptr;
  text_editing = false;
  box->hide();
  box->deleteLater();
  update();
}
