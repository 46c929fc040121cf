/*
 * Gives a widget a black drop shadow and asks the window compositor to blur what lies behind a
 * window, falling back from acrylic to plain blur when the first request is refused.
 */
#include "app/core/glass_effects.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QWidget>
#include <cstdint>

#include "app/platform/window.h"

void apply_glass_shadow(QObject* owner, QWidget* widget, int blur, int offset_y, int alpha) {
  if (!widget) return;
  auto* effect = new QGraphicsDropShadowEffect(owner);
  effect->setBlurRadius(blur);
  effect->setOffset(0, offset_y);
  effect->setColor(QColor(0, 0, 0, alpha));
  widget->setGraphicsEffect(effect);
}

bool enable_acrylic_backdrop(QWidget* window, const QString& theme) {
  const uintptr_t hwnd = static_cast<uintptr_t>(window->winId());
  if (hwnd == 0) return false;
  const bool light = theme == QLatin1String("light");
  const uint32_t acrylic_alpha = light ? 16 : 30;
  const uint32_t base_color = light ? 0xF4F8FF : 0x161B22;
  platform::AccentPolicy accent;
  accent.AccentState = platform::ACCENT_ENABLE_ACRYLICBLURBEHIND;
  accent.AccentFlags = 2;
  // The alpha takes the top byte and the colour the lower three: the light theme gives 0x10F4F8FF,
  // any other theme 0x1E161B22.
  accent.GradientColor = (acrylic_alpha << 24) | base_color;
  accent.AnimationId = 0;
  platform::WindowCompositionAttribData data;
  data.Attribute = platform::WCA_ACCENT_POLICY;
  data.Data = &accent;
  data.SizeOfData = sizeof(accent);
  try {
    if (platform::SetWindowCompositionAttribute(hwnd, &data)) return true;
    // data still points at accent, so changing the state is enough for the second request.
    accent.AccentState = platform::ACCENT_ENABLE_BLURBEHIND;
    return platform::SetWindowCompositionAttribute(hwnd, &data);
  } catch (...) {
    return false;
  }
}
