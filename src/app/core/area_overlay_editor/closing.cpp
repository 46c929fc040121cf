// Closing the editor: Escape, and the one close handling every close runs.
#include <QCloseEvent>
#include <QKeyEvent>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

void AreaOverlayEditorQt::keyPressEvent(QKeyEvent* event) {
  // Escape closes, whatever the modifiers; no other key does anything here.
  if (event->key() == Qt::Key_Escape) close();
  event->accept();
}

void AreaOverlayEditorQt::closeEvent(QCloseEvent* event) {
  _transition_defer_hide = false;
  if (main_app) {
    try {
      // A save or copy that closes the editor leaves its own report standing.
      if (!_exit_reported) main_app->update_status(QStringLiteral("Готов к работе"));
      if (show_window_after && !main_app->isVisible()) {
        main_app->show();
        main_app->raise();
        main_app->activateWindow();
      }
    } catch (...) {
    }
  }
  event->accept();
}
