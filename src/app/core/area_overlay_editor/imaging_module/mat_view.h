// Zero-copy OpenCV views over a QImage's pixels (8-bit, 1, 3 or 4 channels,
// honouring the padded row stride). The picture must outlive the view; the
// mutable one detaches the picture first.
#pragma once

#include <QImage>
#include <opencv2/core/mat.hpp>
#include <stdexcept>

inline int cv_type_for(const QImage& picture) {
  switch (picture.format()) {
    case QImage::Format_RGB888:
    case QImage::Format_BGR888: return CV_8UC3;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: return CV_8UC4;
    case QImage::Format_Grayscale8: return CV_8UC1;
    default: throw std::invalid_argument("picture format has no OpenCV view");
  }
}

inline cv::Mat mat_view(QImage& picture) {
  if (picture.isNull()) return cv::Mat();
  return cv::Mat(picture.height(), picture.width(), cv_type_for(picture), picture.bits(),
                 static_cast<size_t>(picture.bytesPerLine()));
}

inline const cv::Mat mat_view_const(const QImage& picture) {
  if (picture.isNull()) return cv::Mat();
  return cv::Mat(picture.height(), picture.width(), cv_type_for(picture), const_cast<uchar*>(picture.constBits()),
                 static_cast<size_t>(picture.bytesPerLine()));
}
