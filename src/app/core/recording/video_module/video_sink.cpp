// The video module's writers: OpenCV's video writer for the encode and
// FFmpeg's container library for the final file (remux.cpp).
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "app/core/module_entry.h"
#include "app/core/recording/video_backend.h"
#include "app/core/recording/video_module/relay.h"
#include "app/core/recording/working_lock.h"

namespace recording {
namespace {

#ifndef _WIN32
// Carries what the writer writes into the video file as it comes, through a
// pipe: written to a file, FFmpeg holds up to 256 KiB (seconds of a small
// area) in a buffer that a killed writer never writes out. Through a pipe
// the container is written as a stream, each cluster as soon as it is whole.
class Relay {
 public:
  // Makes `path` anew and the pipe the writer opens; null when either fails.
  static std::unique_ptr<Relay> open(const QString& path) {
    std::unique_ptr<Relay> r(new Relay);
    r->out_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (r->out_ < 0 || !r->dir_.isValid()) return nullptr;
    // The name's ending tells the writer the container.
    r->pipe_ = QFile::encodeName(r->dir_.filePath(QStringLiteral("video.mkv"))).toStdString();
    if (::mkfifo(r->pipe_.c_str(), 0600) != 0) return nullptr;
    r->in_ = ::open(r->pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (r->in_ < 0) return nullptr;
    // Held until the writer has opened the pipe, so that reading waits for it.
    r->hold_ = ::open(r->pipe_.c_str(), O_WRONLY | O_CLOEXEC);
    if (r->hold_ < 0 || ::fcntl(r->in_, F_SETFL, ::fcntl(r->in_, F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
    // A writer whose reader is gone fails its write instead of ending the process.
    struct sigaction pipe_action = {};
    if (::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL)
      ::signal(SIGPIPE, SIG_IGN);
    r->thread_ = std::thread([raw = r.get()] { relay_carry(&raw->in_, raw->out_, raw->error_); });
    return r;
  }

  ~Relay() { finish(); }

  const std::string& pipe_path() const { return pipe_; }

  // The writer has opened the pipe, or given up: its end is the stream's end.
  void writer_opened() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    dir_.remove();
  }

  // Waits until everything the writer wrote is in the file; false when a
  // read or a write failed, the file's close too.
  bool finish() {
    writer_opened();
    if (thread_.joinable()) thread_.join();
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (out_ >= 0 && ::close(out_) != 0 && errno != EINTR) keep_first_error(error_, errno);
    out_ = -1;
    return error() == 0;
  }

  // errno of the first read or write that failed, else 0.
  int error() const { return error_.load(); }

 private:
  Relay() = default;

  QTemporaryDir dir_;
  std::string pipe_;
  int in_ = -1;
  int out_ = -1;
  int hold_ = -1;
  std::atomic<int> error_{0};
  std::thread thread_;
};

void throw_on_relay_error(const Relay* relay) {
  if (relay && relay->error())
    throw std::runtime_error(std::string("Ошибка записи видео: ") + std::strerror(relay->error()));
}
#else
// Windows writes the file itself.
class Relay {
 public:
  bool finish() { return true; }
};
void throw_on_relay_error(const Relay*) {}
#endif

class OpenCvVideoSink final : public VideoSink {
 public:
  OpenCvVideoSink(QString codec, int width, int height, std::shared_ptr<WorkingLock> writing)
      : codec_(std::move(codec)), width_(width), height_(height), writing_(std::move(writing)) {}
  ~OpenCvVideoSink() override {
    try {
      writer.release();
    } catch (...) {
    }
    relay.reset();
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
    throw_on_relay_error(relay.get());
  }

  void release() override {
    writer.release();
    const bool written = !relay || relay->finish();
    throw_on_relay_error(relay.get());
    if (!written) throw std::runtime_error("Ошибка записи видео");
    writing_.reset();
  }

  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return recording::remux_with_rate(input, output, fps, expected_packets);
  }

  cv::VideoWriter writer;
  std::unique_ptr<Relay> relay;  // where the writer writes through a pipe

 private:
  QString codec_;
  int width_;
  int height_;
  cv::Mat bgr_;
  std::shared_ptr<WorkingLock> writing_;  // held until the file is complete
};

class OpenCvVideoBackend final : public VideoModule {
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
    auto writing = std::make_shared<WorkingLock>(writer_lock_of(path));
    if (writing->try_lock() != WorkingLock::Result::taken) writing.reset();
    for (const Codec& codec : kCodecs) {
      auto sink = std::make_unique<OpenCvVideoSink>(QString::fromUtf8(codec.name), width, height, writing);
      cv::VideoWriter& writer = sink->writer;
      std::string target = p;
#ifndef _WIN32
      // Each codec's try starts the file anew. Only Matroska can be written
      // as a stream; other containers are written to the file itself.
      // Without a pipe (no temporary folder to make it in) the file is written directly.
      if (path.endsWith(QStringLiteral(".mkv"), Qt::CaseInsensitive)) sink->relay = Relay::open(path);
      if (sink->relay) target = sink->relay->pipe_path();
#endif
      try {
        const int fourcc = cv::VideoWriter::fourcc(codec.c[0], codec.c[1], codec.c[2], codec.c[3]);
        const bool opened = writer.open(target, cv::CAP_FFMPEG, fourcc, fps, cv::Size(width, height), true);
#ifndef _WIN32
        if (sink->relay) sink->relay->writer_opened();
#endif
        if (opened && writer.isOpened()) {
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

TAVOL_MODULE_ENTRY(recording::VideoModule, recording::OpenCvVideoBackend, recording::kVideoBackendVersion)
