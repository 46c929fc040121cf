// The frame's controls: building them, their look, their placement around
// the area and their visibility.
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/area_record_overlay/controls_layout.h"
#include "app/core/area_record_overlay/frame_geometry.h"
#include "app/core/area_record_overlay/styles.h"
#include "app/core/settings.h"

namespace styles = record_frame::styles;

// The base class paints the styled button first, so the disc lies on top of it. The colour is
// asked for at each paint. A missing getter, an empty text and a text that QColor cannot parse all
// end in the same yellow, so the disc is always drawn with a valid brush. On the 40 by 40 button
// the 18 pixel disc starts at (40 - 18) / 2 = 11 on both axes.
void ClickColorButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QString text = _get_color ? _get_color() : QString();
  if (text.isEmpty()) text = QStringLiteral("#FFEB3B");
  const int d = 18;
  const QRect disc((width() - d) / 2, (height() - d) / 2, d, d);
  painter.setPen(QPen(QColor(255, 255, 255, 210), 1));
  QColor colour(text);
  if (!colour.isValid()) colour = QColor(0xFF, 0xEB, 0x3B);
  painter.setBrush(colour);
  painter.drawEllipse(disc);
}

// The theme is judged by the lightness of the palette's window colour, on a scale of 0 to 255: 127
// counts as dark, 128 as light. Without an application object, or when the lookup throws, dark is
// the answer.
bool AreaRecordOverlayQt::_is_dark_theme() const {
  if (!qApp) return true;
  try {
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
  } catch (...) {
    return true;
  }
}

QString AreaRecordOverlayQt::_primary_action_style() const {
  return QString::fromUtf8(_dark_controls() ? styles::kPrimaryDark : styles::kPrimaryLight);
}
QString AreaRecordOverlayQt::_danger_action_style() const {
  return QString::fromUtf8(_dark_controls() ? styles::kDangerDark : styles::kDangerLight);
}
QString AreaRecordOverlayQt::_icon_danger_style() const {
  return QString::fromUtf8(_dark_controls() ? styles::kIconDangerDark : styles::kIconDangerLight);
}
QString AreaRecordOverlayQt::_color_picker_btn_style(const QString& color) const {
  // Only a colour's canonical name enters the sheet: a stored text is never
  // spliced into it as it stands.
  const QColor parsed(color);
  // QColor::name() gives the #RRGGBB form, so a named colour such as "red" enters the sheet as
  // "#ff0000" and any alpha is dropped.
  const QString safe = parsed.isValid() ? parsed.name() : QStringLiteral("#FFEB3B");
  const bool dark = _dark_controls();
  return QString::fromUtf8(dark ? styles::kColorPickerDarkHead : styles::kColorPickerLightHead) + safe +
         QString::fromUtf8(dark ? styles::kColorPickerDarkTail : styles::kColorPickerLightTail);
}

// Must run before _init_stop_panel(): _resize_for_panel() places nothing until this button exists,
// and reads its fixed size. The constructor has already shown the frame by then, and a child added
// to a visible widget stays hidden until it is shown itself.
void AreaRecordOverlayQt::_init_close_button() {
  try {
    close_btn = new CenteredCloseButton(this);
    close_btn->setFixedSize(40, 40);
    close_btn->setStyleSheet(_icon_danger_style());
    close_btn->setToolTip(QStringLiteral("Закрыть"));
    connect(close_btn.data(), &QPushButton::clicked, this, &QWidget::close);
    close_btn->setCursor(Qt::ArrowCursor);
    close_btn->show();
    close_btn->raise();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::_init_stop_panel() {
  try {
    bottom_margin = 6;
    bottom_panel = new QWidget(this);
    bottom_panel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    bottom_panel->setStyleSheet(QStringLiteral("QWidget{background: transparent; border: none; padding: 0;}"));
    auto* layout = new QHBoxLayout(bottom_panel);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    // Both buttons are created without a parent; adding them to the layout hands them to
    // bottom_panel, which then owns them.
    start_btn = new QPushButton(QStringLiteral("▶ Начать запись"));
    start_btn->setFixedHeight(40);
    start_btn->setMinimumWidth(140);
    start_btn->setToolTip(QStringLiteral("Начать запись"));
    start_btn->setStyleSheet(_primary_action_style());
    connect(start_btn.data(), &QPushButton::clicked, this, &AreaRecordOverlayQt::_on_start_clicked);

    stop_btn = new QPushButton(QStringLiteral("⏹ Остановить запись"));
    stop_btn->setFixedHeight(40);
    stop_btn->setMinimumWidth(140);
    stop_btn->setToolTip(QStringLiteral("Остановить запись"));
    stop_btn->setStyleSheet(_danger_action_style());
    connect(stop_btn.data(), &QPushButton::clicked, this, &AreaRecordOverlayQt::stop_requested);

    layout->addStretch(1);
    layout->addWidget(start_btn);
    layout->addStretch(1);
    layout->addWidget(stop_btn);
    layout->addStretch(1);
    // Hidden before the panel is measured: a layout leaves hidden widgets out of its size hint, so
    // the panel is sized for the start button alone.
    stop_btn->hide();
    // The colour button does not exist yet, so the 40 by 40 defaults of ControlsInput hold its
    // place; the position found is kept for _init_click_color_button().
    _resize_for_panel();
    bottom_panel->show();
    bottom_panel->raise();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::_init_click_color_button() {
  try {
    // The button gets a callback instead of a colour, so a repaint is enough to show a newly
    // picked one. The frame is its parent, so the captured pointer outlives it.
    click_color_btn = new ClickColorButton([this] { return _current_click_color(); }, this);
    click_color_btn->setToolTip(QStringLiteral("Выбрать цвет подсветки кликов"));
    click_color_btn->setFixedSize(40, 40);
    click_color_btn->setCursor(Qt::PointingHandCursor);
    connect(click_color_btn.data(), &QPushButton::clicked, this, &AreaRecordOverlayQt::_pick_click_color);
    _update_click_color_btn();
    _position_click_color_btn();
    _update_click_button_visibility();
  } catch (...) {
  }
}

// Measures the controls, has place_controls() choose their positions and moves them. It has to run
// again whenever the panel's contents, the area or the window change, since nothing here follows
// them by itself.
void AreaRecordOverlayQt::_resize_for_panel() {
  if (!bottom_panel) return;
  try {
    bottom_panel->adjustSize();
    if (!close_btn) return;  // the layout needs the close button's size
    record_frame::ControlsInput in;
    in.window = size();
    in.area = area_rect();
    in.panel = bottom_panel->sizeHint();
    in.close = close_btn->size();
    if (click_color_btn) {
      in.color_width = click_color_btn->width();
      in.color_height = click_color_btn->height();
    }
    in.bottom_margin = bottom_margin;
    in.clearance = ResizeHandlesManager::outer_clearance();
    // Screens come in desktop coordinates while the layout works in window coordinates. With the
    // window at (1920, 0), a screen at (1920, 0) becomes (0, 0) and one at (0, 0) becomes (-1920,
    // 0).
    for (const QRect& screen : record_frame::application_screens())
      in.screens.push_back(screen.translated(-geometry().topLeft()));
    // The label row shows the drag label before the recording, the info label during it.
    if (is_recording_mode)
      in.info_label = _info_label_room();
    else
      in.drag_label = _drag_label_box(area_rect(), 0, label_row_height()).size();
    // The first pass serves only to learn whether the controls are compact. Switching the mode may
    // change the panel's size, so the panel is measured again and the second pass gives the
    // positions that are used.
    const bool compact = record_frame::place_controls(in).compact;
    _set_controls_compact(compact);
    bottom_panel->adjustSize();
    in.panel = bottom_panel->sizeHint();
    const record_frame::ControlsPlacement placed = record_frame::place_controls(in);
    bottom_panel->move(placed.panel);
    close_btn->move(placed.close);
    // Stored instead of applied, because the button may not exist yet; _position_click_color_btn()
    // moves it there.
    _color_btn_place = placed.color;
  } catch (...) {
    return;
  }
  _position_click_color_btn();
}

void AreaRecordOverlayQt::_position_click_color_btn() {
  if (!click_color_btn) return;
  try {
    QPoint place;
    if (_color_btn_place) {
      place = *_color_btn_place;
    } else {
      // Reached only while no full placement has been stored. The button then takes the close
      // button's column or, without a close button, a place right of the handles' band.
      const std::optional<int> close_x = close_btn ? std::optional<int>(close_btn->x()) : std::nullopt;
      place = record_frame::color_button_position(area_rect(), close_x, ResizeHandlesManager::outer_clearance(),
                                                  click_color_btn->height());
    }
    click_color_btn->move(place);
    click_color_btn->raise();
    // The mask keeps the controls' shape out of the recorded hole, so it has to be rebuilt after
    // the button moves.
    _update_capture_mask();
  } catch (...) {
  }
}

// The button shows only outside a recording and with click highlighting switched on; without a
// settings object the recording state alone decides. If reading the setting throws, the visibility
// stays as it was.
void AreaRecordOverlayQt::_update_click_button_visibility() {
  if (!click_color_btn) return;
  try {
    bool visible = !is_recording_mode;
    if (settings && !is_on(settings->get("show_click_highlight", false))) visible = false;
    click_color_btn->setVisible(visible);
    _update_capture_mask();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::_hide_controls() {
  try {
    if (bottom_panel) bottom_panel->hide();
    if (close_btn) close_btn->hide();
    if (click_color_btn) click_color_btn->hide();
    // The shape left by the hidden controls must not stay in the window's mask.
    _update_capture_mask();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::_show_controls() {
  try {
    if (bottom_panel) {
      bottom_panel->show();
      bottom_panel->raise();
    }
    if (close_btn) {
      close_btn->show();
      close_btn->raise();
    }
    if (click_color_btn) {
      // Shown through the visibility rule and not directly, so that the button stays hidden during
      // a recording or with highlighting off.
      _update_click_button_visibility();
      click_color_btn->raise();
    }
  } catch (...) {
  }
}

// Both modes use the same left-to-right row, margins and spacing; the mode itself changes only
// where place_controls() puts the panel. A repeated call with the current mode returns at once,
// without touching the layout.
void AreaRecordOverlayQt::_set_controls_compact(bool compact) {
  if (_controls_compact == compact) return;
  try {
    if (bottom_panel) {
      if (auto* box = qobject_cast<QBoxLayout*>(bottom_panel->layout())) {
        box->setDirection(QBoxLayout::LeftToRight);
        box->setContentsMargins(6, 6, 6, 6);
        box->setSpacing(6);
        bottom_panel->adjustSize();
      }
    }
  } catch (...) {
  }
  _controls_compact = compact;
}
