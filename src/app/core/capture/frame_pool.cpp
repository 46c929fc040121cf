/*
 * Lends allocated memory to images and takes it back when the last image sharing it is gone. take
 * picks a free buffer or allocates one and ties it to a lease; the image's cleanup passes that
 * lease to give_back, on whichever thread drops the image last. The pool and its leases share the
 * state, so frames may outlive the pool. One mutex guards the free list and the values that go
 * with it.
 */
#include "app/core/capture/frame_pool.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

struct FramePool::State {
  explicit State(std::size_t max) : max_kept(max) {}
  ~State() {
    for (void* p : free) std::free(p);
  }
  // Keeps `p` for reuse when it has the size now in use; else frees it.
  void give_back(void* p, std::size_t size) {
    {
      std::lock_guard lock(mutex);
      // A frame of the old size that returns after the area changed fails the size test and is
      // freed, so the list holds buffers of one size only.
      if (!closed && size == buffer_size && free.size() < max_kept) {
        free.push_back(p);
        return;
      }
    }
    std::free(p);
  }
  void drop_free_locked(std::vector<void*>& out) {
    out.insert(out.end(), free.begin(), free.end());
    free.clear();
  }

  const std::size_t max_kept;
  mutable std::mutex mutex;
  std::vector<void*> free;      // each of buffer_size bytes
  std::size_t buffer_size = 0;  // the size of the latest request
  std::size_t made = 0;
  bool closed = false;
};

struct FramePool::Lease {
  std::shared_ptr<State> state;
  void* buffer;
  std::size_t size;
};

FramePool::FramePool(std::size_t max_kept) : state_(std::make_shared<State>(max_kept)) {}

FramePool::~FramePool() { close(); }

QImage FramePool::take(int width, int height, QImage::Format format) {
  if (width <= 0 || height <= 0 || format == QImage::Format_Invalid) return {};
  // Example for the row length: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 = 4 words,
  // or 16 bytes.
  const int depth = QImage::toPixelFormat(format).bitsPerPixel();
  // Rows padded to 32 bits, as the toolkit lays out its own images.
  const std::size_t bpl = ((static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 31) / 32) * 4;
  // Dividing the limit instead of multiplying the size keeps the test itself from overflowing.
  if (bpl > std::size_t(std::numeric_limits<int>::max()) / static_cast<std::size_t>(height)) return {};
  const std::size_t size = bpl * static_cast<std::size_t>(height);

  void* buffer = nullptr;
  std::vector<void*> stale;
  {
    std::lock_guard lock(state_->mutex);
    if (size != state_->buffer_size) {
      // The area changed: buffers of the old size are no use any more.
      state_->drop_free_locked(stale);
      state_->buffer_size = size;
    }
    if (!state_->free.empty()) {
      buffer = state_->free.back();
      state_->free.pop_back();
    }
  }
  for (void* p : stale) std::free(p);
  if (!buffer) {
    buffer = std::malloc(size);
    if (!buffer) return {};
    std::lock_guard lock(state_->mutex);
    ++state_->made;
  }
  auto* lease = new Lease{state_, buffer, size};
  QImage image(
      static_cast<uchar*>(buffer), width, height, static_cast<qsizetype>(bpl), format,
      [](void* info) {
        std::unique_ptr<Lease> l(static_cast<Lease*>(info));
        l->state->give_back(l->buffer, l->size);
      },
      lease);
  // A null image took no ownership and will not run the cleanup, so the lease and the buffer are
  // released here.
  if (image.isNull()) {
    delete lease;
    std::free(buffer);
  }
  return image;
}

void FramePool::close() {
  std::vector<void*> stale;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the same lock that empties the list, so no buffer can slip back in afterwards.
    state_->closed = true;
    state_->drop_free_locked(stale);
  }
  for (void* p : stale) std::free(p);
}

std::size_t FramePool::kept() const {
  std::lock_guard lock(state_->mutex);
  return state_->free.size();
}

std::size_t FramePool::made() const {
  std::lock_guard lock(state_->mutex);
  return state_->made;
}
