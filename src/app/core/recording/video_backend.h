// The video file writers: the module tavol_video (see loadable_module.h).
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/recording/remux.h"

namespace recording {

// An open video file being written.
class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // "MPEG-4" or "Motion JPEG".
  virtual QString codec_name() const = 0;
  // One RGB888 frame; a frame of another size is scaled (Lanczos) to the
  // video's. Throws on a failure of the writer.
  virtual void write(const QImage& frame) = 0;
  // Completes the file; nothing is written after it.
  virtual void release() = 0;
  // After release: rewrites a file where this video was written (see
  // remux.h), so that a writer of another video never holds it up.
  virtual RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                                      int64_t expected_packets) = 0;
  // Any thread: ends the call under way at once; every later call fails.
  // Does nothing where the video is written in the program itself.
  virtual void abort() {}
  // Any thread: as abort, but the writer is not killed: it closes the video
  // (its last frames written) when it sees its link end, and is killed only when
  // it has not ended within `grace_ms` (the usual grace when negative) once
  // the sink is destroyed.
  virtual void hang_up(int grace_ms = -1) {
    (void)grace_ms;
    abort();
  }
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;
  // A sink for `path` with the first codec of the program's table that opens
  // (MPEG-4, then Motion JPEG) at the best quality; null when none opens.
  virtual std::unique_ptr<VideoSink> open_video(const QString& path, double fps, int width, int height) = 0;
};

// The module's own object, in whichever process it is loaded.
class VideoModule : public VideoBackend {
 public:
  // See remux.h.
  virtual RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                                      int64_t expected_packets) = 0;
};

// Rewrites files in a helper of its own (in the program itself where the
// module is loaded there), never in one that holds a video.
class Remuxer {
 public:
  virtual ~Remuxer() = default;
  // See remux.h.
  virtual RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                                      int64_t expected_packets) = 0;
  // Any thread: ends the call under way at once; every later call fails.
  virtual void abort() {}
};

// Lets one thread stop work that another does, with the remux under way.
class WorkStop {
 public:
  // Any thread.
  void stop();
  bool stopped() const;
  // The remux that stop() aborts (null: none); aborted at once when stopped already.
  void watch(Remuxer* remuxer);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  Remuxer* watched_ = nullptr;
};

// A remuxer of its own, which starts its helper on the first call; null
// with the reason when the module cannot be loaded.
std::unique_ptr<Remuxer> video_remuxer(QString* error = nullptr);

// The lock the module holds beside `video` while it writes it (from the
// opening until the file is complete), in whichever process it runs.
inline QString writer_lock_of(const QString& video) { return video + QStringLiteral(".writing"); }

// Bumped whenever the classes above change, so that a stale module is refused.
inline constexpr int kVideoBackendVersion = 5;

// The backend of the module beside the executable (any thread). Where the
// helper tavol_video_helper lies beside the executable, the module runs in
// helper processes, one for each open video, which end once nothing holds
// their video any more; otherwise it is loaded into the program on the first
// call. Null when the module cannot be loaded (or its helper not started),
// with the reason in `error`.
VideoBackend* video_backend(QString* error = nullptr);

// Starts loading the module (or a helper) on a thread of its own.
void preload_video_backend();

// Ends the helper started ahead (the recording it was for will not come);
// one still starting ends once it has started.
void end_preloaded_video_backend();

// The process ids of the helpers that are running or not yet reaped.
std::vector<int64_t> video_helper_processes();

// Test seams. The deadlines of a frame's write and of a remux (before its
// allowance for the file's size) and the grace a helper that missed a
// deadline has to close its video, in ms (0: the defaults); a hook
// that sees each helper once it has started; and thread starts that fail.
void set_helper_timing_for_tests(int write_ms, int grace_ms, int remux_ms = 0);
void set_helper_started_hook_for_tests(std::function<void(int64_t pid)> hook);
void fail_thread_starts_for_tests(int count);

}  // namespace recording
