// The video module's writers: OpenCV's video writer for the encode and
// FFmpeg's container library for the final file (remux.cpp).
#include <QFile>
#include <QLockFile>
#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "app/core/module_entry.h"
#include "app/core/recording/video_backend.h"

namespace recording {
namespace {

class OpenCvVideoSink final : public VideoSink {
 public:
  OpenCvVideoSink(QString codec, int width, int height, std::shared_ptr<QLockFile> writing)
      : codec_(std::move(codec)), width_(width), height_(height), writing_(std::move(writing)) {}
  ~OpenCvVideoSink() override {
    try {
      writer.release();
    } catch (...) {
    }
    writing_.reset();
  }

  QString codec_name() const override { return codec_; }

  void write(const QImage& frame) override {
    cv::Mat src(frame.height(), frame.width(), CV_8UC3, const_cast<uchar*>(frame.constBits()),
                static_cast<size_t>(frame.bytesPerLine()));
    cv::Mat sized;
    if (frame.width() != width_ || frame.height() != height_)
      cv::resize(src, sized, cv::Size(width_, height_), 0, 0, cv::INTER_LANCZOS4);
    else
      sized = src;
    cv::cvtColor(sized, bgr_, cv::COLOR_RGB2BGR);  // the buffer is reused frame after frame
    writer.write(bgr_);
  }

  void release() override {
    writer.release();
    writing_.reset();
  }

  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return recording::remux_with_rate(input, output, fps, expected_packets);
  }

  cv::VideoWriter writer;

 private:
  QString codec_;
  int width_;
  int height_;
  cv::Mat bgr_;
  std::shared_ptr<QLockFile> writing_;  // held until the file is complete
};

class OpenCvVideoBackend final : public VideoBackend {
 public:
  std::unique_ptr<VideoSink> open_video(const QString& path, double fps, int width, int height) override {
    struct Codec {
      char c[4];
      const char* name;
    };
    static constexpr Codec kCodecs[] = {{{'m', 'p', '4', 'v'}, "MPEG-4"}, {{'M', 'J', 'P', 'G'}, "Motion JPEG"}};
    // The encoder has a worker of its own: OpenCV's pool would only spin beside it.
    cv::setNumThreads(1);
    const std::string p = QFile::encodeName(path).toStdString();
    // Whoever finds the file later knows it is not finished while this is held.
    auto writing = std::make_shared<QLockFile>(writer_lock_of(path));
    writing->setStaleLockTime(0);
    if (!writing->tryLock(0)) writing.reset();
    for (const Codec& codec : kCodecs) {
      auto sink = std::make_unique<OpenCvVideoSink>(QString::fromUtf8(codec.name), width, height, writing);
      cv::VideoWriter& writer = sink->writer;
      try {
        const int fourcc = cv::VideoWriter::fourcc(codec.c[0], codec.c[1], codec.c[2], codec.c[3]);
        if (writer.open(p, cv::CAP_FFMPEG, fourcc, fps, cv::Size(width, height), true) && writer.isOpened()) {
          // The bitrate property is not defined by this OpenCV and is skipped.
          const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
          try {
            writer.set(cv::VIDEOWRITER_PROP_QUALITY, 100);
          } catch (...) {
          }
          try {
            writer.set(cv::VIDEOWRITER_PROP_NSTRIPES, static_cast<double>(cores));
          } catch (...) {
          }
          return sink;
        }
      } catch (...) {
      }
    }
    return nullptr;
  }

  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return recording::remux_with_rate(input, output, fps, expected_packets);
  }
};

}  // namespace
}  // namespace recording

TAVOL_MODULE_ENTRY(recording::VideoBackend, recording::OpenCvVideoBackend, recording::kVideoBackendVersion)
