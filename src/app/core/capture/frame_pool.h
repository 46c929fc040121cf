// Frame buffers of one recording, used again once the frames made on them are
// gone: a run of frames of one size maps its memory once, not once a frame
// (a large buffer gets pages of its own, which the system hands out zeroed).
#pragma once

#include <QImage>
#include <cstddef>
#include <memory>

class FramePool {
 public:
  // At most `max_kept` free buffers wait for reuse.
  explicit FramePool(std::size_t max_kept = 16);
  // Frees the kept buffers; a frame still in use frees its buffer when it goes.
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // An image of `width` x `height` in `format` with unset pixels, on a kept
  // buffer when one of its size is free (any thread). A null image when the
  // size is invalid or there is no memory.
  QImage take(int width, int height, QImage::Format format);

  // Frees the kept buffers and keeps no more: buffers that come back later are
  // freed at once. take() still works, without reuse.
  void close();

  std::size_t kept() const;   // free buffers waiting for reuse
  std::size_t made() const;   // buffers allocated so far

 private:
  struct State;
  struct Lease;  // what a frame on a pool buffer carries to its cleanup
  std::shared_ptr<State> state_;
};
