#include "app/core/memory_release.h"

#include <QCoreApplication>
#include <QPixmapCache>
#include <QTimer>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif

void configure_heap() {
#ifdef __GLIBC__
  // A fixed threshold also stops glibc from raising it after the first large
  // block is freed, which would leave later screen pictures in the heap.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
#endif
}

void trim_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void release_unused_memory() {
  trim_heap();
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  QTimer::singleShot(0, app, [] {
    pending = false;
    QPixmapCache::clear();
    trim_heap();
  });
}
