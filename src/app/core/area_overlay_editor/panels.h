// The editor's controls: the tool table.
#pragma once

#include "app/core/centered_close_button.h"

#include <QString>
#include <array>

namespace editor_panels {

// The id is handed to set_tool() on a click, and the pointer code compares current_tool with the
// same strings, so a renamed id must change there too. All texts are read as UTF-8.
struct ToolRow {
  const char* id;
  const char* icon_file;
  const char* tooltip;
};

// Left-to-right order of the tool buttons.
inline constexpr std::array<ToolRow, 8> kTools{{
    {"arrow", "icon-tool-arrow.svg", "Стрелка"},
    {"line", "icon-tool-line.svg", "Линия"},
    {"rectangle", "icon-tool-rectangle.svg", "Прямоугольник"},
    {"circle", "icon-tool-circle.svg", "Окружность"},
    {"pen", "icon-tool-pen.svg", "Карандаш"},
    {"text", "icon-tool-text.svg", "Текст"},
    {"numbers", "icon-tool-numbers.svg", "Нумерация"},
    {"blur", "icon-tool-blur.svg", "Размытие области"},
}};

inline constexpr int kButtonSide = 40;
// Line widths run from 1 to this number, one entry each.
inline constexpr int kWidthEntries = 10;

}  // namespace editor_panels

