// What the editor asks of the object it reports to (the screenshot manager,
// which forwards the window requests to the main window).
#pragma once

#include <QString>

class EditorHost {
 public:
  virtual ~EditorHost() = default;

  virtual void update_status(const QString& text) = 0;
  // Remembers the tool, line width and colour (hexadecimal name) for the next editor.
  virtual void update_editor_settings(const QString& tool, int line_width, const QString& color) = 0;

  virtual void show() = 0;
  virtual void raise() = 0;
  virtual void activateWindow() = 0;
  virtual bool isVisible() const = 0;
};
