// The settings dialog's look: theme choice, style sheet, backdrop, shadows, fade-in.
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

#include "app/core/glass_effects.h"
#include "app/core/settings_window/settings_dialog.h"
#include "app/core/settings_window/style_sheets.h"
#include "app/core/theme_rule.h"

ModernCard::ModernCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("modernCard"));
  setFrameShape(QFrame::StyledPanel);
  // A widget carries a single graphics effect and owns it, so setting another one on a card later
  // would delete this shadow.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(15);
  shadow->setOffset(0, 2);
  shadow->setColor(QColor(0, 0, 0, 40));
  setGraphicsEffect(shadow);
}

QString SettingsWindowQt::stored_theme() const {
  const Json theme = settings->get("theme", "auto");
  if (theme.is_string()) {
    const std::string name = theme.get<std::string>();
    if (name == "auto" || name == "light" || name == "dark") return QString::fromStdString(name);
  }
  return QStringLiteral("dark");
}

QString SettingsWindowQt::resolve(const Json& choice) const {
  return resolve_theme(choice, system_theme);
}

void SettingsWindowQt::set_theme(const QString& theme) {
  theme_auto_btn->setChecked(theme == QLatin1String("auto"));
  theme_light_btn->setChecked(theme == QLatin1String("light"));
  theme_dark_btn->setChecked(theme == QLatin1String("dark"));
  // Set before apply_style(), which prefers this choice to the stored theme. The choice is not
  // written to the store here, so a preview can be dropped.
  current_theme = theme;
  apply_style();
}

void SettingsWindowQt::apply_style() {
  // Until set_theme() has run, the stored value decides. The choice is wrapped as Json so that
  // "auto" from either source goes through the same rule.
  const QString resolved =
      resolve(current_theme ? Json(current_theme->toStdString()) : settings->get("theme", "auto"));
  dark_sheet_ = uses_dark_sheet(resolved);
  setStyleSheet(settings_style_sheet(dark_sheet_));
  // The answer is kept for paintEvent(), and the update() after it repaints with the new sheet and
  // backdrop state.
  backdrop_ok_ = _enable_acrylic(resolved);
  update();
}

void SettingsWindowQt::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Null until setup_animations() has run; the window then simply appears without a fade.
  if (fade_animation) fade_animation->start();
  backdrop_ok_ = _enable_acrylic(resolve(settings->get("theme", "auto")));
  update();
}

void SettingsWindowQt::paintEvent(QPaintEvent* event) {
  if (!backdrop_ok_) {
    // Nothing blurs what lies behind the translucent window: keep the text readable.
    QPainter painter(this);
    // The fill follows the sheet in use, so its text colours keep their contrast. It has to come
    // before the base class paints.
    painter.fillRect(rect(), dark_sheet_ ? QColor(0x16, 0x1b, 0x22) : QColor(0xf4, 0xf8, 0xff));
  }
  QDialog::paintEvent(event);
}

void SettingsWindowQt::_apply_glass_shadow(QWidget* widget, int blur, int offset_y, int alpha) {
  apply_glass_shadow(this, widget, blur, offset_y, alpha);
}

bool SettingsWindowQt::_enable_acrylic(const QString& theme) { return enable_acrylic_backdrop(this, theme); }

void SettingsWindowQt::setup_animations() {
  // The dialog is both the animated object and the parent, so the animation is deleted with it.
  // Only showEvent() starts it.
  fade_animation = new QPropertyAnimation(this, "windowOpacity", this);
  fade_animation->setDuration(250);
  fade_animation->setStartValue(0.0);
  fade_animation->setEndValue(1.0);
  fade_animation->setEasingCurve(QEasingCurve::OutCubic);
}
