/*
 * Loads a library from the program's folder, checks its interface version and hands out the one
 * object it exports. object() does this once under a mutex and keeps the outcome, failure
 * included; preload() makes the same call early on another thread.
 */
#include "app/core/loadable_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

using VersionFn = int (*)();
using ObjectFn = void* (*)();

}  // namespace

QString LoadableModule::directory() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

LoadableModule::LoadableModule(QString name, int version) : name_(std::move(name)), version_(version) {}

LoadableModule::~LoadableModule() {
  // The preloading thread uses this object's members, so it must end before they go.
  if (preload_.valid()) preload_.wait();
}

void* LoadableModule::load(const QString& path, int version, QString* error) {
  auto fail = [&](const QString& why) -> void* {
    if (error) *error = why;
    return nullptr;
  };
  QLibrary lib(path);
  if (!lib.load()) return fail(QStringLiteral("Не удалось загрузить модуль: ") + lib.errorString());
  const auto version_fn = reinterpret_cast<VersionFn>(lib.resolve("tavol_module_version"));
  const auto object_fn = reinterpret_cast<ObjectFn>(lib.resolve("tavol_module_object"));
  if (!version_fn || !object_fn) return fail(QStringLiteral("Модуль повреждён: ") + lib.fileName());
  // The version is compared before the object is requested, so a module with another interface is
  // never asked for one.
  if (version_fn() != version) return fail(QStringLiteral("Модуль другой версии: ") + lib.fileName());
  void* object = object_fn();
  if (!object) return fail(QStringLiteral("Модуль не отвечает: ") + lib.fileName());
  if (error) error->clear();
  return object;  // the library stays loaded for the life of the process
}

void* LoadableModule::object(QString* error) {
  // Held during the whole load, so a caller arriving meanwhile waits and gets the same answer.
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    Loaded l;
    l.object = load(QDir(directory()).filePath(name_), version_, &l.error);
    loaded_ = l;
  }
  if (error) *error = loaded_->error;
  return loaded_->object;
}

void LoadableModule::preload() {
  std::lock_guard lock(mutex_);
  if (loaded_ || preload_.valid()) return;
  preload_ = std::async(std::launch::async, [this] { object(); });
}
