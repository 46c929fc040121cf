/*
 * Builds the main window and ties its buttons, the tray icon, the two-button mouse mode and the
 * hotkey to the screenshot and recording managers. Stored settings drive the state:
 * load_settings() applies them at start and again after the settings dialog is accepted, so its
 * steps have to bear repeating. Tray actions and delayed set-ups are posted through timers bound
 * to guard_, and run from the event loop. Results of the mouse and hotkey set-up meet in one
 * status label, which may make the window taller. Closing leads either to the tray or to
 * cleanup_and_exit(), where exiting_ keeps the shutdown from starting twice.
 */
#include "app/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iostream>

#include "app/core/assets.h"
#include "app/core/compositing.h"
#include "app/core/dialog_look.h"
#include "app/core/glass_effects.h"
#include "app/core/settings_window.h"
#include "app/core/theme_rule.h"

namespace {

// UTF-8 bytes, so each use goes through QString::fromUtf8(). It is the idle text and also the
// first line of the combined status.
const char* const kReady = "Готов к работе";

// A JSON string is taken bare, since dump() would put quotes round it; any other value, such as an
// array, is shown as its JSON text.
QString to_qstring(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>())
                           : QString::fromStdString(value.dump());
}

// The button has no parent yet; adding it to a window's layout gives it one, which then owns it. A
// missing icon file leaves a button with text only.
QPushButton* make_button(const QString& text, const QString& icon_file) {
  auto* button = new QPushButton(text);
  button->setMinimumHeight(36);
  const QString path = asset_path(icon_file);
  if (QFileInfo::exists(path)) {
    button->setIcon(QIcon(path));
    button->setIconSize(QSize(24, 24));
  }
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// The order matters. init_ui() already reads the settings for the geometry and passes the icon
// path to tray_manager, so the managers come first. apply_theme() styles widgets that init_ui()
// made, and load_settings() writes to the status label.
ScreenCaptureMainWindow::ScreenCaptureMainWindow() : QMainWindow(nullptr) {
  settings = std::make_unique<SettingsManager>();
  tray_manager = std::make_unique<TrayManager>(this, app_icon_path());
  mouse_hooks = std::make_unique<MouseHookManager>();
  hotkey_manager = std::make_unique<HotkeyManager>();
  screenshot_manager = std::make_unique<ScreenshotManager>(this, settings.get());
  recording_manager = std::make_unique<RecordingManager>(this, settings.get());
  _mouse_status.clear();
  _hotkey_status.clear();
  init_ui();
  apply_theme();
  setup_event_handlers();
  load_settings();
}

ScreenCaptureMainWindow::~ScreenCaptureMainWindow() = default;

// ---------------------------------------------------------------- widgets

void ScreenCaptureMainWindow::init_ui() {
  setWindowTitle(QStringLiteral("Тавол_м"));
  // Gives the window an alpha channel, so that the half-transparent panel lets what lies behind
  // show through. _apply_panel_background() makes the panel opaque again when no backdrop is to be
  // had.
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAutoFillBackground(false);
  _apply_geometry();
  // Comes after the stored geometry and corrects it: a stored 300x200 window grows to 400x280
  // here.
  setMinimumSize(400, 280);
  _apply_app_icon();

  auto* central_widget = new QWidget();
  // The style sheets find the panel by this name (QWidget#glassPanel); under another name it would
  // lose its gradient, its border and the opaque fallback.
  central_widget->setObjectName(QStringLiteral("glassPanel"));
  central_widget->setAttribute(Qt::WA_TranslucentBackground, true);
  central_widget->setAutoFillBackground(false);
  setCentralWidget(central_widget);

  auto* main_layout = new QVBoxLayout(central_widget);
  main_layout->setContentsMargins(30, 30, 30, 30);
  main_layout->setSpacing(15);

  auto* title_container = new QWidget();
  auto* title_layout = new QHBoxLayout(title_container);
  title_layout->setContentsMargins(0, 0, 0, 0);
  title_layout->setSpacing(8);
  auto* title_icon = new QLabel();
  title_icon->setFixedSize(26, 26);
  const QString title_icon_path = asset_path(QStringLiteral("icon-action-screenshot.svg"));
  if (QFileInfo::exists(title_icon_path)) title_icon->setPixmap(QIcon(title_icon_path).pixmap(26, 26));
  title_icon->setAlignment(Qt::AlignCenter);
  auto* title_label = new QLabel(QStringLiteral("Тавол_м"));
  title_label->setAlignment(Qt::AlignVCenter);
  QFont title_font = QApplication::font();
  title_font.setPointSize(18);
  title_font.setBold(true);
  title_label->setFont(title_font);
  // Equal stretches on both sides keep the icon and the title centred as one group.
  title_layout->addStretch(1);
  title_layout->addWidget(title_icon);
  title_layout->addWidget(title_label);
  title_layout->addStretch(1);
  main_layout->addWidget(title_container);

  main_layout->addSpacing(10);

  screenshot_btn = make_button(QStringLiteral("Скриншот области"), QStringLiteral("icon-action-screenshot.svg"));
  main_layout->addWidget(screenshot_btn);
  record_btn = make_button(QStringLiteral("Видео области"), QStringLiteral("icon-action-video.svg"));
  main_layout->addWidget(record_btn);
  stop_record_btn = make_button(QStringLiteral("Остановить запись"), QStringLiteral("icon-action-stop.svg"));
  // Nothing is being recorded at start. A hidden widget takes no room in the layout, so no gap
  // shows.
  stop_record_btn->hide();
  main_layout->addWidget(stop_record_btn);

  // Takes up the spare height, which keeps the buttons at the top and the status and settings link
  // at the bottom.
  main_layout->addStretch();

  info_label = new QLabel(QString::fromUtf8(kReady));
  info_label->setAlignment(Qt::AlignCenter);
  QFont info_font = QApplication::font();
  info_font.setPointSize(9);
  info_label->setFont(info_font);
  // Wrapping makes the label's height depend on its width, which is why _fit_height_to_contents()
  // asks the layout for a height at the window's width.
  info_label->setWordWrap(true);
  info_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  info_label->setMinimumHeight(36);
  main_layout->addWidget(info_label);

  settings_link = new QLabel(
      QStringLiteral("<a href=\"#\" style=\"color: #2196F3; text-decoration: none;\">Настройки</a>"));
  settings_link->setAlignment(Qt::AlignCenter);
  // A click then arrives as linkActivated, which opens the settings dialog; otherwise the label
  // would try to open "#" as a link itself.
  settings_link->setOpenExternalLinks(false);
  settings_link->setCursor(Qt::PointingHandCursor);
  main_layout->addWidget(settings_link);
}

// Reads "WxH+X+Y" as save_window_geometry() writes it: "400x280+100+100" splits at '+' into
// "400x280", "100" and "100". A negative position is stored as "+-50" and so survives the split.
// Text of another shape leaves the defaults in place.
void ScreenCaptureMainWindow::_apply_geometry() {
  int left = 100, top = 100, width = 400, height = 280;
  const Json value = settings->get("window_geometry", "400x280+100+100");
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>());
    const QStringList parts = text.split(QLatin1Char('+'));
    if (parts.size() >= 3) {
      const QStringList size = parts[0].split(QLatin1Char('x'));
      if (size.size() >= 2) {
        bool ok[4] = {};
        const int w = size[0].trimmed().toInt(&ok[0]);
        const int h = size[1].trimmed().toInt(&ok[1]);
        const int l = parts[1].trimmed().toInt(&ok[2]);
        const int t = parts[2].trimmed().toInt(&ok[3]);
        // All four numbers or none: a half-read geometry would mix stored values with defaults.
        if (ok[0] && ok[1] && ok[2] && ok[3]) {
          left = l;
          top = t;
          width = w;
          height = h;
        }
      }
    }
  }
  QList<QRect> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens << screen->geometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  // Without a primary screen an invalid rectangle is passed, and the first screen in the list
  // takes its place.
  setGeometry(fit_window_geometry(QRect(left, top, width, height), screens,
                                  primary ? primary->geometry() : QRect()));
}

// Makes a wanted geometry reachable on the present screens. The size is cut to the desktop's, and
// the position changes only if the window would touch no screen. On a single 1920x1080 screen at
// the origin, a 400x280 window wanted at (5000, 100) lands at (100, 100). With no screens known,
// the wish is returned unchanged.
QRect fit_window_geometry(const QRect& wanted, const QList<QRect>& screens, const QRect& primary) {
  if (screens.isEmpty()) return wanted;
  // The bounding box of all the screens. With screens of unequal size or offset it covers areas
  // that no screen shows, so it limits only the size, while the position is tested against each
  // screen.
  QRect desktop;
  for (const QRect& s : screens) desktop |= s;
  QRect fitted(wanted.topLeft(), QSize(std::min(wanted.width(), desktop.width()),
                                       std::min(wanted.height(), desktop.height())));
  for (const QRect& s : screens)
    if (s.intersects(fitted)) return fitted;
  // Wholly off every screen: onto the primary screen, at the usual offset where it fits.
  const QRect home = primary.isValid() ? primary : screens.front();
  // The offset is at most 100 and shrinks with the room left: a 450-wide screen and a 400-wide
  // window give 50. A window larger than this screen gets 0, which keeps its top left corner in
  // view.
  fitted.moveTopLeft(home.topLeft() + QPoint(std::clamp(home.width() - fitted.width(), 0, 100),
                                             std::clamp(home.height() - fitted.height(), 0, 100)));
  return fitted;
}

// ---------------------------------------------------------------- wiring

void ScreenCaptureMainWindow::setup_event_handlers() {
  // The buttons call the managers directly, while most of the tray's callbacks lead to methods
  // that post their work to the event loop.
  connect(screenshot_btn, &QPushButton::clicked, this,
          [this](bool checked) { screenshot_manager->capture_area_screenshot(checked); });
  connect(record_btn, &QPushButton::clicked, this,
          [this](bool checked) { recording_manager->start_area_recording(checked); });
  connect(stop_record_btn, &QPushButton::clicked, this, [this] { recording_manager->stop_recording(); });
  connect(settings_link, &QLabel::linkActivated, this, [this](const QString&) { open_settings(); });
  // These are plain callbacks holding a bare `this`, which Qt does not disconnect; they rely on
  // the window outliving the tray manager's use of them.
  tray_manager->on_show = [this] { show_from_tray(); };
  tray_manager->on_screenshot = [this] { tray_screenshot(); };
  tray_manager->on_record = [this] { tray_record(); };
  tray_manager->on_settings = [this] { open_settings(); };
  tray_manager->on_quiet_mode_toggle = [this] { toggle_quiet_mode(); };
  tray_manager->on_exit = [this] { exit_from_tray(); };
  mouse_hooks->set_callback([this] { screenshot_manager->capture_area_screenshot(); });
}

// Brings the tray icon, mouse hooks and hotkey into line with the settings. Since it also runs
// after the settings dialog, each switched-off option has to undo what an earlier run set up, not
// merely skip it.
void ScreenCaptureMainWindow::load_settings() {
  _apply_app_icon();
  if (is_on(settings->is_minimize_to_tray())) {
    if (!tray_manager->qt_tray_icon) tray_manager->setup_qt_tray();
    tray_manager->show_qt_tray();
  } else if (tray_manager->qt_tray_icon && tray_manager->qt_tray_icon->isVisible()) {
    // Tray use switched off: the icon leaves the notification area.
    tray_manager->qt_tray_icon->hide();
  }
  tray_manager->set_screenshot_on_click(is_on(settings->should_screenshot_on_tray_click()));
  tray_manager->set_two_buttons_mode(is_on(settings->is_two_buttons_mode()));
  if (is_on(settings->is_two_buttons_mode())) {
    // The set-up waits half a second and then reads the setting again, so a mode switched off
    // meanwhile installs nothing. Destroying guard_ drops the pending call.
    QTimer::singleShot(500, &guard_, [this] { _setup_mouse_hooks_if_enabled(); });
  } else {
    // Clearing the text is enough here: _setup_hotkeys() below rebuilds the label.
    mouse_hooks->remove_hooks();
    _mouse_status.clear();
  }
  // Runs now and once more after 200 ms. The second run reads the settings anew and overwrites
  // _hotkey_status, so its outcome is the one that stays on the label.
  _setup_hotkeys();
  QTimer::singleShot(200, &guard_, [this] { _setup_hotkeys(); });
  if (is_on(settings->should_start_minimized())) {
    // Posted, so the window is hidden or minimised only after the code that called this has gone
    // on, at start as well as after the settings dialog.
    QTimer::singleShot(100, &guard_, [this] { hide_to_tray(); });
  }
}

// Without an icon file the present icons stay. An existing tray icon is set up again to take the
// new path, and shown only if the settings want a tray icon.
void ScreenCaptureMainWindow::_apply_app_icon() {
  const QString path = app_icon_path();
  if (!QFileInfo::exists(path)) return;
  setWindowIcon(shared_icon(path));
  tray_manager->icon_path = path;
  if (tray_manager->qt_tray_icon) {
    tray_manager->setup_qt_tray();
    if (is_on(settings->is_minimize_to_tray())) tray_manager->show_qt_tray();
  }
}

void ScreenCaptureMainWindow::_setup_mouse_hooks_if_enabled() {
  // The setting may have changed while the set-up waited.
  if (!is_on(settings->is_two_buttons_mode())) return;
  _setup_mouse_hooks();
}

// Turns every outcome, exceptions included, into a status text. This runs from a timer, and Qt
// does not support exceptions that leave an event handler.
void ScreenCaptureMainWindow::_setup_mouse_hooks() {
  try {
    const bool ok = mouse_hooks->setup_hooks(true);
    _mouse_status = ok ? QStringLiteral("режим двух кнопок активен") : QStringLiteral("режим двух кнопок недоступен");
  } catch (const std::exception& e) {
    std::cerr << "mouse chord set-up failed: " << e.what() << std::endl;
    _mouse_status = QStringLiteral("режим двух кнопок недоступен");
  } catch (...) {
    std::cerr << "mouse chord set-up failed" << std::endl;
    _mouse_status = QStringLiteral("режим двух кнопок недоступен");
  }
  _refresh_status_label();
}

// Registers the stored combination or gives the hotkey up, and records the outcome in
// _hotkey_status; the manager's last info tells which way it was registered or why it was not. An
// exception becomes status text too, because this also runs from a timer.
void ScreenCaptureMainWindow::_setup_hotkeys() {
  try {
    if (is_on(settings->is_hotkey_enabled())) {
      const Json combo = settings->get_hotkey_combo();
      const bool ok = hotkey_manager->register_combo(combo, [this] { _trigger_hotkey_screenshot(); });
      if (ok)
        _hotkey_status = to_qstring(combo) + QStringLiteral(" активна (") + hotkey_manager->get_last_info() +
                         QStringLiteral(")");
      else
        _hotkey_status = QStringLiteral("горячая клавиша недоступна: ") + hotkey_manager->get_last_info();
    } else {
      // Also reached when no hotkey was ever registered, as on a start with the option off.
      hotkey_manager->unregister_print_screen();
      _hotkey_status = QStringLiteral("горячая клавиша выключена");
    }
  } catch (const std::exception& e) {
    _hotkey_status = QStringLiteral("Ошибка регистрации горячей клавиши: ") + QString::fromUtf8(e.what());
  } catch (...) {
    _hotkey_status = QStringLiteral("Ошибка регистрации горячей клавиши: ");
  }
  _refresh_status_label();
}

// True while an area is being chosen, the screenshot manager is busy or the program is exiting.
// The null checks let it be asked before the constructor has made the managers.
bool ScreenCaptureMainWindow::area_choice_busy() const {
  return exiting_ || (screenshot_manager && screenshot_manager->busy()) ||
         (recording_manager && recording_manager->choosing_area());
}

void ScreenCaptureMainWindow::_trigger_hotkey_screenshot() {
  try {
    // Tested before the label changes, so a key press during a running selection does not announce
    // a new one.
    if (area_choice_busy()) return;
    info_label->setText(QStringLiteral("Горячая клавиша сработала, выберите область..."));
    screenshot_manager->capture_area_screenshot(false);
  } catch (...) {
  }
}

// ---------------------------------------------------------------- look

QString ScreenCaptureMainWindow::detect_system_theme() const { return system_theme(); }

QString ScreenCaptureMainWindow::_resolved_theme() const {
  return resolve_theme(settings->get_theme(), system_theme);
}

// sheet_dark_ and base_sheet_ have to be set before _apply_panel_background(), which builds the
// final sheet from them.
void ScreenCaptureMainWindow::apply_theme() {
  const QString theme = _resolved_theme();
  sheet_dark_ = uses_dark_sheet(theme);
  base_sheet_ = sheet_dark_ ? dark_style_sheet() : light_style_sheet();
  // The name selects the QPushButton#stop_btn rules. It is given before the sheet is set, because
  // renaming a widget that is already styled does not restyle it.
  stop_record_btn->setObjectName(QStringLiteral("stop_btn"));
  // Comes before the background step, which switches this shadow effect on or off.
  _apply_glass_shadow(centralWidget());
  // Sets the sheet once, with the panel's background when there is no backdrop.
  _apply_panel_background(_enable_acrylic(theme));
}

void ScreenCaptureMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A resize while the window is being minimised brings it back out under
  // some window managers (openbox): it is fitted once it is shown normally.
  if (!isMinimized()) _fit_height_to_contents();
  // The first request, from the constructor, came before the window was shown. It is repeated at
  // each show, and the answer decides again between the glass and the opaque panel.
  _apply_panel_background(_enable_acrylic(_resolved_theme()));
}

void ScreenCaptureMainWindow::paintEvent(QPaintEvent* event) {
  // An invalid colour means the desktop is composited and the corners may stay transparent. The
  // fill is drawn by the window itself and so lies beneath the panel.
  if (corner_fill_.isValid()) {
    QPainter painter(this);
    painter.fillRect(rect(), corner_fill_);
  }
  QMainWindow::paintEvent(event);
}

void ScreenCaptureMainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // While the window is minimised, _refresh_status_label() does not fit the height, so a status
  // that grew meanwhile is made room for here.
  if (event->type() == QEvent::WindowStateChange && isVisible() && !isMinimized()) _fit_height_to_contents();
}

// Works out the sheet, the corner colour, the shadow and the background attribute afresh from
// backdrop_ok and the compositor's state, so it can be called whenever either may have changed.
void ScreenCaptureMainWindow::_apply_panel_background(bool backdrop_ok) {
  // Without a blur behind the window the panel would show whatever lies under
  // it: give it an opaque background in the sheet's own colour instead.
  QString sheet = base_sheet_;
  // The added rule has the same selector as the sheet's own and comes later, so its background
  // wins, while the border and rounded corners of the first rule remain.
  if (!backdrop_ok)
    sheet += sheet_dark_ ? QStringLiteral("QWidget#glassPanel { background: #161b22; }")
                         : QStringLiteral("QWidget#glassPanel { background: #f4f8ff; }");
  // Setting a sheet restyles the window and all its children, so an unchanged one is not set
  // again.
  if (styleSheet() != sheet) setStyleSheet(sheet);
  // Without a compositing manager the pixels beyond the panel's rounded
  // corners would reach the screen black: the window's own colour fills them.
  const QColor fill = compositing::desktop_composited() ? QColor()
                      : sheet_dark_                    ? QColor(0x16, 0x1b, 0x22)
                                                       : QColor(0xf4, 0xf8, 0xff);
  // Two invalid colours compare equal, so a composited desktop causes no repaint here.
  if (fill != corner_fill_) {
    corner_fill_ = fill;
    update();
  }
  // There the panel's shadow could only fall on those corners, greying them.
  if (QWidget* panel = centralWidget())
    if (QGraphicsEffect* shadow = panel->graphicsEffect()) shadow->setEnabled(!fill.isValid());
  // A translucent widget paints no background of its own; the opaque panel must.
  if (QWidget* panel = centralWidget()) panel->setAttribute(Qt::WA_NoSystemBackground, backdrop_ok);
}

void ScreenCaptureMainWindow::_apply_glass_shadow(QWidget* widget, int blur, int offset_y, int alpha) {
  apply_glass_shadow(this, widget, blur, offset_y, alpha);
}

bool ScreenCaptureMainWindow::_enable_acrylic(const QString& theme) { return enable_acrylic_backdrop(this, theme); }

// The #glassPanel rule outranks the later plain QWidget rule because it names an id, so the panel
// keeps its gradient while other widgets turn transparent and let it show through. The stop_btn
// rules state only what differs; padding, radius and font come from the QPushButton rule.
QString ScreenCaptureMainWindow::dark_style_sheet() {
  return QStringLiteral(
      "QMainWindow { background-color: transparent; }\n"
      "QWidget#glassPanel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 70), "
      "stop:0.35 rgba(255, 255, 255, 35), stop:0.7 rgba(0, 0, 0, 22), stop:1 rgba(0, 0, 0, 45)); "
      "border: 1px solid rgba(255, 255, 255, 80); border-radius: 14px; }\n"
      "QWidget { color: #c9d1d9; background-color: transparent; }\n"
      "QLabel { color: #c9d1d9; background-color: transparent; }\n"
      "QLabel a { color: #58a6ff; text-decoration: none; }\n"
      "QLabel a:hover { color: #79c0ff; text-decoration: underline; }\n"
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.28), "
      "stop:1 rgba(255,255,255,0.12)); color: #ffffff; border: 1px solid rgba(255,255,255,0.42); "
      "border-radius: 10px; padding: 10px 16px; font-size: 12px; font-weight: 600; }\n"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.34), "
      "stop:1 rgba(255,255,255,0.16)); border: 1px solid rgba(255,255,255,0.65); }\n"
      "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.2), "
      "stop:1 rgba(255,255,255,0.08)); }\n"
      "QPushButton#stop_btn { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,87,74,0.7), "
      "stop:1 rgba(211,47,47,0.32)); border: 1px solid rgba(255,255,255,0.5); }\n"
      "QPushButton#stop_btn:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 rgba(255,107,94,0.75), stop:1 rgba(220,60,60,0.38)); border: 1px solid rgba(255,255,255,0.7); }\n"
      "QPushButton#stop_btn:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 rgba(198,40,40,0.5), stop:1 rgba(168,30,30,0.26)); }\n");
}

// Has the same selectors as the dark sheet. apply_theme() swaps whole sheets, so a rule added to
// one usually needs its counterpart in the other. The stop button sets its own white text here,
// because the ordinary button text is dark.
QString ScreenCaptureMainWindow::light_style_sheet() {
  return QStringLiteral(
      "QMainWindow { background-color: transparent; }\n"
      "QWidget#glassPanel { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255, 255, 255, 210), "
      "stop:0.6 rgba(255, 255, 255, 165), stop:1 rgba(220, 230, 245, 190)); "
      "border: 1px solid rgba(255, 255, 255, 210); border-radius: 14px; }\n"
      "QWidget { color: #24292f; background-color: transparent; }\n"
      "QLabel { color: #24292f; background-color: transparent; }\n"
      "QLabel a { color: #0969da; text-decoration: none; }\n"
      "QLabel a:hover { color: #0550ae; text-decoration: underline; }\n"
      "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.8), "
      "stop:1 rgba(230,246,255,0.45)); color: #0f172a; border: 1px solid rgba(15,23,42,0.2); "
      "border-radius: 10px; padding: 10px 16px; font-size: 12px; font-weight: 600; }\n"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,0.92), "
      "stop:1 rgba(220,244,255,0.55)); border: 1px solid rgba(15,23,42,0.3); }\n"
      "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(245,250,255,0.7), "
      "stop:1 rgba(210,236,255,0.35)); }\n"
      "QPushButton#stop_btn { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,107,94,0.32), "
      "stop:1 rgba(211,47,47,0.16)); color: #ffffff; border: 1px solid rgba(211,47,47,0.4); }\n"
      "QPushButton#stop_btn:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 rgba(255,127,114,0.38), stop:1 rgba(220,60,60,0.22)); border: 1px solid rgba(211,47,47,0.55); }\n"
      "QPushButton#stop_btn:pressed { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 rgba(198,40,40,0.28), stop:1 rgba(168,30,30,0.16)); }\n");
}

// ---------------------------------------------------------------- actions

void ScreenCaptureMainWindow::show_from_tray() {
  // Posted rather than called, so the tray's callback returns before the window changes.
  QTimer::singleShot(0, &guard_, [this] { _show_window(); });
}

void ScreenCaptureMainWindow::_show_window() {
  // A minimised window stays iconic through show(); bring it back out of that
  // state, keeping a maximised or full-screen one as it was.
  if (windowState() & Qt::WindowMinimized) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void ScreenCaptureMainWindow::tray_screenshot() {
  // The area selection starts from the event loop, once the tray's callback has returned.
  QTimer::singleShot(0, &guard_, [this] { screenshot_manager->capture_area_screenshot(false); });
}

void ScreenCaptureMainWindow::tray_record() {
  QTimer::singleShot(0, &guard_, [this] { recording_manager->start_area_recording(false); });
}

// Flips the two-button mode. The new value is stored first because the delayed set-up reads the
// setting again when it fires; stored later, it could find the old value and install nothing.
void ScreenCaptureMainWindow::toggle_quiet_mode() {
  const bool new_value = !is_on(settings->is_two_buttons_mode());
  settings->set("screenshot_two_buttons_enabled", new_value);
  if (new_value) {
    QTimer::singleShot(100, &guard_, [this] { _setup_mouse_hooks_if_enabled(); });
  } else {
    mouse_hooks->remove_hooks();
    _mouse_status.clear();
    // Replaces the whole label, so the hotkey's part is gone from view until the next
    // _refresh_status_label().
    update_status(QString::fromUtf8(kReady));
  }
  tray_manager->set_two_buttons_mode(new_value);
}

void ScreenCaptureMainWindow::open_settings() {
  std::unique_ptr<SettingsWindowQt> dialog;
  try {
    // Building the dialog may throw. The error is shown in a message box instead of leaving the
    // slot that called this.
    dialog = std::make_unique<SettingsWindowQt>(this, settings.get());
  } catch (const std::exception& e) {
    dialog_look::warning(this, QStringLiteral("Ошибка"),
                         QStringLiteral("Не удалось открыть настройки: ") + QString::fromUtf8(e.what()), sheet_dark_);
    return;
  }
  // exec() runs its own event loop until the dialog closes. Zero means it was not accepted, and
  // then nothing is applied again.
  if (!dialog->exec()) return;
  dialog->get_settings();
  // The theme and the rest are read again from the settings, so changes take effect without a
  // restart.
  apply_theme();
  load_settings();
  screenshot_manager->settings = settings.get();
  recording_manager->settings = settings.get();
}

void ScreenCaptureMainWindow::exit_from_tray() {
  // exiting_ is set only when the posted call runs, so two quick choices of exit can both get past
  // this test; cleanup_and_exit() tests again and ignores the second.
  if (exiting_) return;
  QTimer::singleShot(0, &guard_, [this] { cleanup_and_exit(); });
}

// Makes sure that a tray icon exists and is shown before the window disappears. If the tray is
// switched off in the settings, or the desktop has no notification area, the window is minimised
// instead and stays reachable.
void ScreenCaptureMainWindow::hide_to_tray() {
  if (is_on(settings->is_minimize_to_tray())) {
    if (!tray_manager->qt_tray_icon) {
      tray_manager->setup_qt_tray();
      tray_manager->show_qt_tray();
    } else if (!tray_manager->qt_tray_icon->isVisible()) {
      tray_manager->show_qt_tray();
    }
    // Hidden without a notification area the window could never be reached again.
    if (system_tray_available()) {
      hide();
      return;
    }
  }
  showMinimized();
}

void ScreenCaptureMainWindow::update_status(const QString& message) { info_label->setText(message); }

// Puts the ready text on the first line and, below it, the mouse and hotkey statuses that are not
// empty, joined by "; ". With both empty only the first line remains.
void ScreenCaptureMainWindow::_refresh_status_label() {
  QStringList parts;
  if (!_mouse_status.isEmpty()) parts << _mouse_status;
  if (!_hotkey_status.isEmpty()) parts << _hotkey_status;
  QString text = QString::fromUtf8(kReady);
  if (!parts.isEmpty()) text += QLatin1Char('\n') + parts.join(QStringLiteral("; "));
  info_label->setText(text);
  // Before the first show the stored geometry stands; showing fits it, as
  // coming back from minimised does.
  if (isVisible() && !isMinimized()) _fit_height_to_contents();
}

// Only ever makes the window taller: if the contents need 320, a 400x280 window becomes 400x320,
// while one 500 high stays as the user left it. The width is kept, since the needed height was
// worked out for it.
void ScreenCaptureMainWindow::_fit_height_to_contents() {
  QWidget* panel = centralWidget();
  QLayout* layout = panel ? panel->layout() : nullptr;
  if (!layout) return;
  // The panel fills the window, so it is as wide as the window.
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width())
                                                 : layout->totalSizeHint().height();
  if (needed > height()) resize(width(), needed);
}

// Stores the geometry without the window frame, the same rectangle that setGeometry() takes on the
// next start. A failure is swallowed, because a lost position must not stop the window from
// closing.
void ScreenCaptureMainWindow::save_window_geometry() {
  try {
    const QRect g = geometry();
    settings->set("window_geometry",
                  QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()).toStdString());
  } catch (...) {
  }
}

void ScreenCaptureMainWindow::closeEvent(QCloseEvent* event) {
  // The exit is already under way and does its own cleaning up, so the close is simply let
  // through.
  if (exiting_) {
    event->accept();
    return;
  }
  save_window_geometry();
  if (is_on(settings->is_minimize_to_tray())) {
    if (!tray_manager->qt_tray_icon) {
      tray_manager->setup_qt_tray();
      tray_manager->show_qt_tray();
    }
    // An ignored close event keeps the window alive; hide_to_tray() then chooses between hiding
    // and minimising it.
    event->ignore();
    hide_to_tray();
    return;
  }
  cleanup_and_exit();
  event->accept();
}

void ScreenCaptureMainWindow::cleanup_and_exit() {
  // The recording manager's cleanup runs the event loop while a save ends;
  // what arrives meanwhile must not start the exit again.
  if (exiting_) return;
  // Set before the first cleanup step, because events handled during the recording manager's
  // cleanup may lead back here. From now on area_choice_busy() is true as well, so the hotkey's
  // handler starts no new selection.
  exiting_ = true;
  // The mouse hooks and the hotkey go first, so neither can ask for a capture while the managers
  // behind them are being shut down.
  mouse_hooks->remove_hooks();
  hotkey_manager->cleanup();
  screenshot_manager->cleanup();
  recording_manager->cleanup();
  tray_manager->cleanup();
  // Not QApplication::quit: that first closes every window, and the main
  // window's own close handling would turn the exit into a hide to the tray.
  QCoreApplication::exit(0);
}
