// Parts of the program whose libraries are heavy (OpenCV, FFmpeg) live in
// modules beside the executable and are loaded on first use, so that the
// program idling in the tray pays neither their start-up time nor their
// memory.
//
// A module exports its entry points with TAVOL_MODULE_ENTRY (module_entry.h).
#pragma once

#include <QString>
#include <future>
#include <mutex>
#include <optional>

class LoadableModule {
 public:
  // `name` without prefix or suffix ("tavol_video"); `version` is the
  // interface version the caller was built for.
  LoadableModule(QString name, int version);
  ~LoadableModule();
  LoadableModule(const LoadableModule&) = delete;
  LoadableModule& operator=(const LoadableModule&) = delete;

  // The module's object, loaded on the first call (any thread; later calls
  // give the same answer). Null when it cannot be loaded, with the reason in
  // `error`.
  void* object(QString* error = nullptr);

  // Starts loading on a thread of its own so that a later object() finds it
  // ready.
  void preload();

  // Loads the module from `path` (with or without prefix and suffix). Null
  // with the reason in `error` when the file is missing, is no module, or was
  // built for another interface version.
  static void* load(const QString& path, int version, QString* error);

  // The folder the modules are looked up in: the executable's.
  static QString directory();

 private:
  struct Loaded {
    void* object = nullptr;
    QString error;
  };
  QString name_;
  int version_;
  std::mutex mutex_;
  std::optional<Loaded> loaded_;  // guarded by mutex_
  std::future<void> preload_;
};
