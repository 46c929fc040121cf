/*
 * Puts the program's icon in the system tray and turns clicks and menu entries into calls of the
 * callbacks set on the manager. setup_qt_tray() has to run before show_qt_tray() has an icon to
 * show. Menu texts, icons and colours are fixed when a menu is built, so a change of mode builds a
 * new menu and retires the old one. Removal goes through deleteLater(), because the request may
 * come from a menu entry that is still running. When no usable icon file is found, the picture is
 * painted in code.
 */
#include "app/core/tray.h"

#include <QAction>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <exception>

#include "app/core/assets.h"
#include "app/ui/main_window.h"

namespace {

// Empty means that Qt is asked; a value set here replaces Qt's answer for the whole process.
std::optional<bool> g_tray_available_override;

const char* const kLightMenuStyle =
    "QMenu { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(255,255,255,252), "
    "stop:0.6 rgba(248,250,252,246), stop:1 rgba(226,232,240,244)); border: 1px solid rgba(15,23,42,85); "
    "border-radius: 12px; padding: 8px; color: #1f2328; font-size: 13px; } "
    "QMenu::icon { width: 28px; height: 28px; padding-left: 10px; padding-right: 10px; } "
    "QMenu::separator { height: 1px; background: rgba(0,0,0,20); margin: 5px 10px; } "
    "QMenu::item { padding: 10px 16px; border-radius: 8px; color: #1f2328; } "
    "QMenu::item:selected { background: rgba(9,105,218,80); color: #0b1f3a; } "
    "QMenu::item:disabled { color: #6e7781; } "
    "QMenu::icon { padding-left: 8px; }";

const char* const kDarkMenuStyle =
    "QMenu { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(38,48,66,242), "
    "stop:0.45 rgba(30,38,54,236), stop:0.75 rgba(20,26,40,232), stop:1 rgba(16,22,34,236)); "
    "border: 1px solid rgba(210,228,255,110); border-radius: 12px; padding: 8px; color: #f1f5f9; "
    "font-size: 13px; } "
    "QMenu::icon { width: 28px; height: 28px; padding-left: 8px; padding-right: 8px; } "
    "QMenu::separator { height: 1px; background: rgba(210,228,255,85); margin: 5px 10px; } "
    "QMenu::item { padding: 10px 14px; border-radius: 8px; } "
    "QMenu::item:selected { background: rgba(90,168,255,95); color: #ffffff; } "
    "QMenu::icon { padding-left: 8px; }";

constexpr int kIconSize = 28;
const QColor kTintColor(17, 24, 39);

}  // namespace

QString get_tray_menu_style(const QString& theme) {
  // Only exactly "light" gets the light sheet. Any other text, the empty one included, gets the
  // dark one, which agrees with how _create_qt_tray_menu() picks its icons.
  return QString::fromLatin1(theme == QStringLiteral("light") ? kLightMenuStyle : kDarkMenuStyle);
}

bool system_tray_available() {
  if (g_tray_available_override) return *g_tray_available_override;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void set_system_tray_available_override(std::optional<bool> available) {
  g_tray_available_override = available;
}

TrayManager::TrayManager(ScreenCaptureMainWindow* parent_, const QString& icon_path_)
    : parent(parent_), icon_path(icon_path_.isEmpty() ? app_icon_path() : icon_path_) {}

TrayManager::~TrayManager() {
  // The icon is a child of the main window; the menu has no parent.
  delete menu_.data();
}

void TrayManager::_release_icon() {
  if (qt_tray_icon) {
    try {
      qt_tray_icon->hide();
      qt_tray_icon->deleteLater();
    } catch (...) {
    }
  }
  // Clearing both pointers at once makes the manager count as not set up, although the objects
  // live until the event loop deletes them. A second call then finds nothing to do.
  if (menu_) menu_->deleteLater();
  menu_ = nullptr;
  qt_tray_icon = nullptr;
}

QIcon TrayManager::_icon_picture() const {
  if (!icon_path.isEmpty() && QFileInfo::exists(icon_path)) {
    const QIcon icon = shared_icon(icon_path);
    // A file that cannot be read gives the painted icon, never an empty one.
    if (!icon.isNull() && !icon.pixmap(QSize(64, 64)).isNull()) return icon;
  }
  return create_tray_icon_image();
}

void TrayManager::setup_qt_tray() {
  // Drops an earlier icon and menu first, so a repeated setup does not leave two icons in the
  // tray.
  _release_icon();
  auto* icon = new QSystemTrayIcon(_icon_picture(), static_cast<QObject*>(parent));
  qt_tray_icon = icon;
  icon->setToolTip(own_tooltip());
  menu_ = _create_qt_tray_menu();
  // The tray icon does not take ownership of its context menu, which is why the manager keeps
  // menu_ and disposes of it.
  icon->setContextMenu(menu_);
  // With the icon as context object, the connection ends when the icon is deleted.
  QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                   [this](QSystemTrayIcon::ActivationReason reason) { _on_qt_tray_activated(reason); });
}

QString TrayManager::own_tooltip() const {
  return screenshot_on_tray_click ? QStringLiteral("Тавол_м - клик для скриншота")
                                  : QStringLiteral("Тавол_м - клик для открытия");
}

bool TrayManager::is_reachable() const { return qt_tray_icon && qt_tray_icon->isVisible() && system_tray_available(); }

void TrayManager::show_qt_tray() {
  if (qt_tray_icon) qt_tray_icon->show();
}

void TrayManager::set_screenshot_on_click(bool enabled) {
  // Both flags move together: one chooses the click action and the tooltip, the other the colours
  // of the painted icon.
  screenshot_on_tray_click = enabled;
  _is_active = enabled;
  update_qt_tray_menu();
}

void TrayManager::set_two_buttons_mode(bool enabled) {
  two_buttons_mode = enabled;
  update_qt_tray_menu();
}

void TrayManager::update_qt_tray_menu() {
  // Before setup there is no menu to rebuild; the changed flags are kept and take effect when
  // setup_qt_tray() builds one.
  if (!qt_tray_icon) return;
  QMenu* old_menu = menu_;
  menu_ = _create_qt_tray_menu();
  // The icon has to point at the new menu before the old one is given up for deletion.
  qt_tray_icon->setContextMenu(menu_);
  // The old menu may be the one whose entry is running right now.
  if (old_menu) old_menu->deleteLater();
  qt_tray_icon->setToolTip(own_tooltip());
}

void TrayManager::cleanup() { _release_icon(); }

void TrayManager::_on_qt_tray_activated(QSystemTrayIcon::ActivationReason reason) {
  // Callbacks run inside Qt's event delivery, which exceptions must not cross, so they end here.
  try {
    // Trigger is the plain click. Other reasons, such as the request for the context menu, which
    // Qt opens itself, do nothing here.
    if (reason != QSystemTrayIcon::Trigger) return;
    if (screenshot_on_tray_click)
      _qt_screenshot();
    else
      _qt_show_window();
  } catch (...) {
  }
}

void TrayManager::_qt_show_window() {
  // Callbacks are optional, here and in the handlers below: an unset one makes the entry do
  // nothing, where calling an empty std::function would throw.
  if (on_show) on_show();
}
void TrayManager::_qt_screenshot() {
  if (on_screenshot) on_screenshot();
}
void TrayManager::_qt_record() {
  if (on_record) on_record();
}
void TrayManager::_qt_settings() {
  if (on_settings) on_settings();
}
void TrayManager::_qt_toggle_quiet_mode() {
  if (on_quiet_mode_toggle) on_quiet_mode_toggle();
}
void TrayManager::_qt_exit() {
  if (on_exit) on_exit();
}

QString TrayManager::_get_quiet_mode_text() const {
  // Goes by the same flag as _get_quiet_icon_name(); change the two together, or text and picture
  // will disagree.
  return two_buttons_mode ? QStringLiteral("Тихий режим выкл.") : QStringLiteral("Тихий режим вкл.");
}

QString TrayManager::_get_quiet_icon_name() const {
  return two_buttons_mode ? QStringLiteral("icon-action-speaker-on.svg")
                          : QStringLiteral("icon-action-speaker-off.svg");
}

QString TrayManager::_resolve_theme() const {
  try {
    if (parent && parent->settings) {
      Json theme = parent->settings->get("theme", "auto");
      if (!(theme.is_string() && theme.get<std::string>() == "auto")) {
        // Anything but exactly "auto" is used as stored; a non-text never equals "light".
        return theme.is_string() ? QString::fromStdString(theme.get<std::string>()) : QString();
      }
    }
    // Reached for a stored "auto" and when the parent has no settings. With no parent, or after an
    // exception, the result is "dark".
    if (parent) return parent->detect_system_theme();
  } catch (...) {
  }
  return QStringLiteral("dark");
}

QIcon TrayManager::_tint_icon(const QIcon& icon, const QColor& color, int size) const {
  try {
    // The icon may supply a pixmap of another size than requested, so the canvas below takes its
    // size from the result.
    QPixmap rendering = icon.pixmap(size, size);
    if (rendering.isNull()) return icon;
    QPixmap tinted(rendering.size());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, rendering);
    // SourceIn keeps the alpha already on the canvas and replaces the colour. A half transparent
    // edge pixel stays half transparent but turns into the tint, so the smooth outline survives.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return QIcon(tinted);
  } catch (...) {
    return icon;
  }
}

QMenu* TrayManager::_create_qt_tray_menu() {
  // Created without a parent, so the caller takes ownership through menu_.
  auto* menu = new QMenu();
  menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  const QString theme = _resolve_theme();
  const bool light = theme == QStringLiteral("light");
  menu->setStyleSheet(get_tray_menu_style(theme));
  // What lies under the rounded corners and the sheet's slight translucency is
  // the menu's own window colour, never the desktop behind it.
  QPalette pal = menu->palette();
  pal.setColor(QPalette::Window, light ? QColor(0xF4, 0xF8, 0xFF) : QColor(0x16, 0x1B, 0x22));
  menu->setPalette(pal);

  auto apply_icon = [&](QAction* action, const QString& icon_name) {
    const QString path = asset_path(icon_name);
    // A missing picture leaves the entry with its text alone.
    if (!QFileInfo::exists(path)) return;
    QIcon icon(path);
    // The light menu needs dark symbols, hence the tint; the dark menu shows the pictures in their
    // own colours.
    if (light)
      icon = _tint_icon(icon, kTintColor, kIconSize);
    else
      icon = QIcon(icon.pixmap(kIconSize, kIconSize));
    action->setIcon(icon);
  };
  auto add = [&](const QString& text, const QString& icon_name, void (TrayManager::*slot)()) {
    QAction* action = menu->addAction(text);
    apply_icon(action, icon_name);
    // this and slot are captured by value, since the locals of add are gone by the time of a
    // click. The menu as context ends the connection with the menu.
    QObject::connect(action, &QAction::triggered, menu, [this, slot] { (this->*slot)(); });
  };

  add(QStringLiteral("Показать"), QStringLiteral("icon-action-show.svg"), &TrayManager::_qt_show_window);
  menu->addSeparator();
  add(QStringLiteral("Скриншот"), QStringLiteral("icon-action-screenshot.svg"), &TrayManager::_qt_screenshot);
  add(QStringLiteral("Видео"), QStringLiteral("icon-action-video.svg"), &TrayManager::_qt_record);
  add(_get_quiet_mode_text(), _get_quiet_icon_name(), &TrayManager::_qt_toggle_quiet_mode);
  menu->addSeparator();
  add(QStringLiteral("Настройки"), QStringLiteral("icon-action-settings.svg"), &TrayManager::_qt_settings);
  menu->addSeparator();
  add(QStringLiteral("Выход"), QStringLiteral("icon-action-exit.svg"), &TrayManager::_qt_exit);
  return menu;
}

QIcon TrayManager::create_tray_icon_image() const {
  // Nearly all measures below are fractions of this size, but the pixmap's 320 and the pen widths
  // are written out and must be changed along with it.
  const double size = 320;
  QPixmap pixmap(320, 320);
  pixmap.setDevicePixelRatio(1.0);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  const QColor main_color = _is_active ? QColor(30, 190, 170) : QColor(30, 105, 255);
  const QColor accent_color = _is_active ? QColor(35, 140, 255) : QColor(35, 223, 210);

  // 320 * 0.23 is 73.6, cut to 73. The same rounded path is reused for the gradient, highlight,
  // shadow and edge, so these layers line up.
  const int radius = static_cast<int>(size * 0.23);
  const QRectF rect(0, 0, size, size);
  QPainterPath base_path;
  base_path.addRoundedRect(rect, radius, radius);

  painter.setPen(Qt::NoPen);
  QLinearGradient gradient(0, 0, size, size);
  gradient.setColorAt(0, main_color);
  gradient.setColorAt(1, accent_color);
  painter.setBrush(gradient);
  painter.drawPath(base_path);

  QRadialGradient highlight(QPointF(size * 0.22, size * 0.18), size * 0.9);
  highlight.setColorAt(0, QColor(255, 255, 255, 170));
  highlight.setColorAt(0.55, QColor(255, 255, 255, 60));
  highlight.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setBrush(highlight);
  painter.drawPath(base_path);

  QRadialGradient shadow(QPointF(size * 0.88, size * 0.88), size);
  shadow.setColorAt(0, QColor(0, 0, 0, 110));
  shadow.setColorAt(1, QColor(0, 0, 0, 0));
  painter.setBrush(shadow);
  painter.drawPath(base_path);

  // Gives x -64, y -112, width 448 and height 352, so the ellipse starts above the canvas and its
  // lower edge lies at y 240.
  const QRectF sheen_rect(-size * 0.2, -size * 0.35, size * 1.4, size * 1.1);
  painter.setBrush(QColor(255, 255, 255, 70));
  painter.drawEllipse(sheen_rect);

  // The pen is centred on the path, which touches the canvas border, so along the straight sides
  // only the inner 3 of its 6 pixels show.
  QPen edge_pen(QColor(255, 255, 255, 80), 6);
  edge_pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(edge_pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(base_path);

  // The body comes to 166.4 by 108.8 with its left edge at 76.8, which centres it horizontally.
  // Bump, lens and flash are derived from it and follow when it is moved or resized.
  const double cam_w = size * 0.52;
  const double cam_h = size * 0.34;
  const double cam_x = (size - cam_w) / 2;
  const double cam_y = size * 0.36;
  const double cam_radius = cam_h * 0.18;
  const double bump_w = cam_w * 0.36;
  const double bump_h = cam_h * 0.22;
  const double bump_x = cam_x + cam_w * 0.12;
  // Lifts the bump by about 13 pixels above the top of the body, a little over half its height.
  const double bump_y = cam_y - bump_h * 0.55;
  QPainterPath body_path;
  body_path.addRoundedRect(QRectF(cam_x, cam_y, cam_w, cam_h), cam_radius, cam_radius);
  body_path.addRoundedRect(QRectF(bump_x, bump_y, bump_w, bump_h), bump_h * 0.45, bump_h * 0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 230));
  painter.drawPath(body_path);

  const double lens_cx = cam_x + cam_w / 2;
  // The lens centre is at about (160, 175), slightly below the middle of the body; the two rings
  // have radii of about 24 and 13.
  const double lens_cy = cam_y + cam_h * 0.55;
  const double lens_r = cam_h * 0.22;
  const double lens_r2 = cam_h * 0.12;
  QRadialGradient lens_grad(QPointF(lens_cx, lens_cy), lens_r);
  lens_grad.setColorAt(0, QColor(255, 255, 255, 170));
  lens_grad.setColorAt(1, QColor(255, 255, 255, 60));
  painter.setBrush(lens_grad);
  painter.setPen(QPen(QColor(255, 255, 255, 210), 8));
  painter.drawEllipse(QRectF(lens_cx - lens_r, lens_cy - lens_r, lens_r * 2, lens_r * 2));

  painter.setBrush(QColor(255, 255, 255, 30));
  painter.setPen(QPen(QColor(255, 255, 255, 190), 4));
  painter.drawEllipse(QRectF(lens_cx - lens_r2, lens_cy - lens_r2, lens_r2 * 2, lens_r2 * 2));

  const double flash_r = cam_h * 0.05;
  const QPointF flash(cam_x + cam_w * 0.2, cam_y + cam_h * 0.25);
  painter.setBrush(QColor(255, 255, 255, 220));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(flash.x() - flash_r, flash.y() - flash_r, flash_r * 2, flash_r * 2));
  // Painting has to be finished before the pixmap is handed to the icon.
  painter.end();
  return QIcon(pixmap);
}
