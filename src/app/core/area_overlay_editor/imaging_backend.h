// The editor's OpenCV work (the region blur's filters, Lanczos scaling): the
// module tavol_imaging (see loadable_module.h).
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

namespace editor_imaging {

class ImagingBackend {
 public:
  virtual ~ImagingBackend() = default;
  // A new RGB888 picture from `rgb` (RGB888): shrunk to `small` by averaging
  // and enlarged back bilinearly when `small` is not empty, then a Gaussian of
  // standard deviation `sigma` with the edge pixels repeated. Throws on a
  // failure.
  virtual QImage blur(const QImage& rgb, QSize small, double sigma) = 0;
  // `src` scaled (Lanczos) into `target` of `dst`; both RGB888 and `target`
  // inside `dst`. Throws on a failure.
  virtual void resize_into(const QImage& src, QImage& dst, const QRect& target) = 0;
};

// Bumped whenever the class above changes, so that a stale module is refused.
inline constexpr int kImagingBackendVersion = 1;

// The backend, loaded on the first call. Throws std::runtime_error with the
// reason when the module cannot be loaded.
ImagingBackend& imaging_backend();

// Starts loading the module on a thread of its own.
void preload_imaging_backend();

}  // namespace editor_imaging
