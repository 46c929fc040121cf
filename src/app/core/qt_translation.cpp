/*
 * Installs Qt's Russian texts, loading first and then installing; a translator that fails either
 * step is deleted at once instead of staying a child of app.
 */
#include "app/core/qt_translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

QTranslator* install_qt_russian(QCoreApplication& app, const QString& folder) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                        folder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}
