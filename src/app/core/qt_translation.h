// Qt's own texts (standard buttons, the folder dialog) in Russian, as the
// program's own texts are.
#pragma once

#include <QLibraryInfo>
#include <QString>

class QCoreApplication;
class QTranslator;

// Loads Qt's Russian catalogue ("qtbase") from `folder` and installs it on
// `app`, which owns it. Null when the catalogue is not there: Qt's texts then
// stay in English.
QTranslator* install_qt_russian(QCoreApplication& app,
                                const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));
