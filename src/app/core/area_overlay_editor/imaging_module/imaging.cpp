// The imaging module: the editor's filters on OpenCV.
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "app/core/module_entry.h"
#include "app/core/area_overlay_editor/imaging_backend.h"
#include "app/core/area_overlay_editor/imaging_module/mat_view.h"

namespace editor_imaging {
namespace {

class OpenCvImaging final : public ImagingBackend {
 public:
  QImage blur(const QImage& rgb, QSize small, double sigma) override {
    if (rgb.format() != QImage::Format_RGB888) throw std::invalid_argument("blur wants an RGB888 picture");
    const cv::Mat src = mat_view_const(rgb);
    cv::Mat work;
    if (!small.isEmpty()) {
      cv::Mat shrunk;
      cv::resize(src, shrunk, cv::Size(small.width(), small.height()), 0, 0, cv::INTER_AREA);
      cv::resize(shrunk, work, src.size(), 0, 0, cv::INTER_LINEAR);
    } else {
      // Shares the pixels of `rgb` without a copy; the Gaussian only reads them and writes to
      // `out`.
      work = src;
    }
    QImage out(rgb.size(), QImage::Format_RGB888);
    if (out.isNull()) throw std::bad_alloc();
    cv::Mat dst = mat_view(out);
    // A kernel size of 0 x 0 makes OpenCV derive it from sigma, which must then be positive. `dst`
    // already has the right size and type, so the result lands directly in the memory of `out`.
    cv::GaussianBlur(work, dst, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
  }

  void resize_into(const QImage& src, QImage& dst, const QRect& target) override {
    if (!QRect(QPoint(0, 0), dst.size()).contains(target)) throw std::invalid_argument("target outside the picture");
    // This is a window onto the pixels of `dst`, not a copy. The resize writes through it only
    // while `src` has the same pixel type; otherwise OpenCV would allocate a new buffer.
    cv::Mat region = mat_view(dst)(cv::Rect(target.x(), target.y(), target.width(), target.height()));
    cv::resize(mat_view_const(src), region, region.size(), 0, 0, cv::INTER_LANCZOS4);
  }
};

}  // namespace
}  // namespace editor_imaging

TAVOL_MODULE_ENTRY(editor_imaging::ImagingBackend, editor_imaging::OpenCvImaging, editor_imaging::kImagingBackendVersion)
