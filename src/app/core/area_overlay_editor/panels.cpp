// Building the editor's controls.
#include "app/core/area_overlay_editor/panels.h"

#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/panel_styles.h"
#include "app/core/area_overlay_editor/width_chooser.h"
#include "app/core/assets.h"

namespace {

// Sets the icon only when its file is there; a missing file leaves the button bare.
void set_icon_if_present(QPushButton* btn, const char* file, QSize size) {
  const QString path = asset_path(QString::fromUtf8(file));
  if (!QFile::exists(path)) return;
  btn->setIcon(QIcon(path));
  btn->setIconSize(size);
}

}  // namespace

// Hides each panel at once, because deleteLater() only destroys it when control is back in the
// event loop; that also lets a panel's own button trigger the release. The pointers are nulled
// right here rather than at destruction, so a create_panels() call that follows immediately sees
// no panels and builds new ones.
void AreaOverlayEditorQt::_release_panels() {
  for (QPointer<QWidget>* w : {&tools_panel, &save_panel, &close_btn, &undo_clear_container}) {
    if (*w) {
      (*w)->hide();
      (*w)->deleteLater();
    }
    *w = nullptr;
  }
}

// Has three outcomes: nothing in selection_only mode, a mere repositioning when a panel already
// exists, or a full build. A build ends with the panels either shown or, while no valid area is
// selected, created but hidden.
void AreaOverlayEditorQt::create_panels() {
  using namespace editor_panels;
  if (selection_only) return;
  // One surviving panel is enough to skip the build, so a rebuild needs all three pointers to be
  // null, which is how _release_panels() leaves them.
  if (tools_panel || save_panel || close_btn) {
    position_panels();
    return;
  }
  // A rebuild after the area was resized: the old group goes with the rest.
  if (undo_clear_container) {
    undo_clear_container->hide();
    undo_clear_container->deleteLater();
    undo_clear_container = nullptr;
  }

  auto* tools = new QWidget(this);
  tools_panel = tools;
  tools->setStyleSheet(panel_styles::container_style());
  tools->setMinimumWidth(600);
  tools->setMaximumWidth(600);
  auto* tools_layout = new QHBoxLayout(tools);
  tools_layout->setContentsMargins(6, 6, 6, 6);
  tools_layout->setSpacing(6);
  tools->setCursor(Qt::ArrowCursor);

  // The button sheets are copied into members before the loop below, which already reads
  // _tool_btn_style.
  const panel_styles::Look& look = panel_styles::look(_is_dark_theme());
  _tool_btn_style = look.tool_btn;
  _tool_btn_active_style = look.tool_btn_active;
  _glass_border = look.glass_border;
  _glass_border_hover = look.glass_border_hover;

  // The old entries belong to buttons of an earlier panel. Clearing them keeps exactly one entry
  // per row of kTools, in the same order.
  tool_buttons.clear();
  _tool_icon_size = QSize(kButtonSide, kButtonSide);
  for (const ToolRow& row : kTools) {
    auto* btn = new QPushButton(tools);
    btn->setFixedSize(kButtonSide, kButtonSide);
    btn->setStyleSheet(_tool_btn_style);
    btn->setToolTip(QString::fromUtf8(row.tooltip));
    set_icon_if_present(btn, row.icon_file, *_tool_icon_size);
    const QString id = QString::fromUtf8(row.id);
    // The id is captured by value because the local string ends with each pass of the loop.
    connect(btn, &QPushButton::clicked, this, [this, id] { set_tool(id); });
    tools_layout->addWidget(btn);
    tool_buttons.append({id, btn});
  }
  update_active_tool_button();
  _update_numbers_tool_icon();
  tools_layout->addSpacing(10);

  auto* cbtn = new QPushButton(tools);
  color_btn = cbtn;
  connect(cbtn, &QPushButton::clicked, this, [this] { choose_color(); });
  update_color_button();
  cbtn->setFixedSize(kButtonSide, kButtonSide);
  cbtn->setIcon(QIcon());
  cbtn->setToolTip(QStringLiteral("Цвет"));
  tools_layout->addWidget(cbtn);

  auto* combo = new _ThicknessCombo(tools);
  combo->setView(new QListView());
  // The entry at index i - 1 carries the width i as its data and no text.
  for (int i = 1; i <= kWidthEntries; ++i) combo->addItem(QString(), i);
  combo->setMaxVisibleItems(kWidthEntries);
  combo->view()->setMinimumWidth(100);
  width_combo = combo;
  // Connected only after the entries are added: a combo box selects its first entry by itself when
  // that is inserted, and this signal would then report index 0 as if the user had chosen it.
  connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) { on_width_index_changed(index); });
  combo->setFixedSize(kButtonSide, kButtonSide);
  combo->setIconSize(QSize(44, 12));
  // The combo owns its delegate, so a combo waiting for deletion never paints
  // through a freed one.
  auto* delegate = new _ThicknessDelegate([this] { return current_color; }, combo);
  // The delegate asks for current_color through the callback whenever it needs it, so a changed
  // colour needs no new delegate.
  width_delegate = delegate;
  combo->setItemDelegate(delegate);
  combo->view()->setItemDelegate(delegate);
  combo->setStyleSheet(panel_styles::combo_style());
  combo->setToolTip(QStringLiteral("Толщина линии"));
  tools_layout->addWidget(combo);
  // Index is width minus one, held within the list: a line_width of 4 selects index 3, 15 selects
  // 9, and 0 selects 0.
  combo->setCurrentIndex(std::max(0, std::min(combo->count() - 1, line_width - 1)));
  _update_width_icons();
  tools_layout->addSpacing(10);

  auto* sp = new QWidget(this);
  save_panel = sp;
  sp->setStyleSheet(panel_styles::container_style());
  auto* sp_layout = new QVBoxLayout(sp);
  sp_layout->setContentsMargins(0, 0, 0, 0);
  sp_layout->setSpacing(8);
  save_panel_layout = sp_layout;
  sp->setCursor(Qt::ArrowCursor);
  // The style pointers refer to strings inside look, so nothing is copied; the slot is a member
  // function pointer that the click handler calls on this editor.
  struct Action {
    const QString* style;
    const char* icon;
    const char* tooltip;
    void (AreaOverlayEditorQt::*slot)();
  };
  for (const Action& a : {Action{&look.copy, "icon-action-copy.svg", "Копировать", &AreaOverlayEditorQt::copy_to_clipboard},
                          Action{&look.save, "icon-action-save.svg", "Сохранить", &AreaOverlayEditorQt::save_image}}) {
    auto* btn = new QPushButton(sp);
    btn->setFixedSize(kButtonSide, kButtonSide);
    btn->setStyleSheet(*a.style);
    set_icon_if_present(btn, a.icon, QSize(36, 36));
    btn->setToolTip(QString::fromUtf8(a.tooltip));
    const auto slot = a.slot;
    connect(btn, &QPushButton::clicked, this, [this, slot] { (this->*slot)(); });
    sp_layout->addWidget(btn);
  }

  auto* close = new CenteredCloseButton(this);
  close_btn = close;
  close->setFixedSize(kButtonSide, kButtonSide);
  close->setStyleSheet(look.close);
  close->setToolTip(QStringLiteral("Закрыть редактор"));
  // The local variable close hides the method of the same name, so the call has to go through
  // this.
  connect(close, &QPushButton::clicked, this, [this] { this->close(); });
  close->setCursor(Qt::ArrowCursor);

  auto* ubtn = new QPushButton(this);
  undo_btn = ubtn;
  ubtn->setToolTip(QStringLiteral("Отменить"));
  ubtn->setFixedSize(kButtonSide, kButtonSide);
  ubtn->setStyleSheet(panel_styles::undo_style(look));
  set_icon_if_present(ubtn, "icon-action-undo.svg", QSize(36, 36));
  connect(ubtn, &QPushButton::clicked, this, [this] { undo(); });
  ubtn->setCursor(Qt::ArrowCursor);

  auto* clbtn = new QPushButton(this);
  clear_btn = clbtn;
  clbtn->setToolTip(QStringLiteral("Очистить всё"));
  clbtn->setFixedSize(kButtonSide, kButtonSide);
  clbtn->setStyleSheet(look.undo_clear);
  set_icon_if_present(clbtn, "icon-action-clear.svg", QSize(40, 40));
  connect(clbtn, &QPushButton::clicked, this, [this] { clear_all(); });
  clbtn->setCursor(Qt::ArrowCursor);

  auto* group = new QWidget(this);
  undo_clear_container = group;
  group->setStyleSheet(panel_styles::group_style());
  auto* group_layout = new QVBoxLayout(group);
  group_layout->setContentsMargins(0, 0, 0, 0);
  group_layout->setSpacing(6);
  // Adding the buttons to this layout makes the group their parent in place of the editor, so they
  // are hidden, moved and deleted together with it.
  group_layout->addWidget(ubtn);
  group_layout->addWidget(clbtn);
  group_layout->addStretch(1);
  undo_clear_layout = group_layout;
  group->hide();

  sync_tools_heights();

  // The first press of a selection stores a rectangle made from one point twice. That is 1 by 1
  // and counts as valid, so panels created by that press do not stop here.
  if (selection_mode && (!selection_rect || !selection_rect->isValid())) {
    hide_panels();
    return;
  }
  position_panels();
  // Raising puts the controls above sibling widgets that were created earlier.
  for (QWidget* w : {tools_panel.data(), save_panel.data(), close_btn.data(), undo_clear_container.data()}) {
    w->show();
    w->raise();
  }
  sync_tools_heights();
  // Has to come after the loop, which shows the undo/clear group unconditionally; this call hides
  // it again when nothing is drawn and there is no step to undo.
  update_action_buttons_visibility();
}
