#include <QApplication>

#include "app/platform/platform.h"
#include "app/platform/shell.h"

int main(int argc, char** argv) {
  if (platform::is_windows()) platform::SetCurrentProcessExplicitAppUserModelID("Brenvik.Tavol_m");
  QApplication app(argc, argv);
  return 0;
}
