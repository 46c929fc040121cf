// A bare Qt Widgets window: the memory yardstick for the program's idle size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare_qt_window"));
  window.resize(400, 280);
  window.show();
  return QApplication::exec();
}
