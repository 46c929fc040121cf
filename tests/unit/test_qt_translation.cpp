#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include "app/core/dialog_look.h"
#include "app/core/qt_translation.h"

namespace {

QString qt_catalogues() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

// Takes the catalogue off the application again, so that each test starts in English.
struct Installed {
  QTranslator* translator;
  ~Installed() {
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
};

QString cancel_text() {
  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  return box.button(QDialogButtonBox::Cancel)->text();
}

// What the folder dialog behind the settings' "Обзор" shows. Whatever is
// modal after 10 s is closed, so that a broken test cannot hang.
struct FolderDialogTexts {
  QString look_in, accept, cancel;
};
FolderDialogTexts open_folder_dialog() {
  FolderDialogTexts seen;
  QTimer watch;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      if (clock.elapsed() > 10000 && QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
      return;
    }
    watch.stop();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) seen.look_in = label->text();
    if (auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      if (QPushButton* b = box->button(QDialogButtonBox::Open)) seen.accept = b->text();
      if (QPushButton* b = box->button(QDialogButtonBox::Cancel)) seen.cancel = b->text();
    }
    dialog->reject();
  });
  watch.start(20);
  QTemporaryDir dir;
  dialog_look::get_existing_directory(nullptr, QStringLiteral("Выберите папку для скриншотов"), dir.path(), false);
  return seen;
}

// The catalogue comes from the folder given; a folder without it installs
// nothing, and Qt's texts stay English.
TEST(QtTranslation, QtsOwnTextsComeOutInRussianWhereTheCatalogueIs) {
  if (!QFileInfo::exists(qt_catalogues() + "/qtbase_ru.qm"))
    GTEST_SKIP() << "no qtbase_ru.qm in " << qt_catalogues().toStdString();
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  {
    const Installed none{install_qt_russian(*QCoreApplication::instance(), empty.path())};
    EXPECT_EQ(none.translator, nullptr);
    EXPECT_EQ(cancel_text().toStdString(), "Cancel");
  }
  const Installed installed{install_qt_russian(*QCoreApplication::instance())};
  ASSERT_NE(installed.translator, nullptr);
  EXPECT_EQ(cancel_text().toStdString(), "Отмена");
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:").toStdString(), "Перейти к:");
  const FolderDialogTexts seen = open_folder_dialog();
  EXPECT_EQ(seen.look_in.toStdString(), "Перейти к:");
  EXPECT_EQ(seen.accept.toStdString(), "&Выбрать");
  EXPECT_EQ(seen.cancel.toStdString(), "Отмена");
}

}  // namespace
