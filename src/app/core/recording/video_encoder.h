// Encodes a recording's frames on a worker thread while the recording runs,
// holding only a few frames at a time, and at the end writes the video file
// with the rate the run earned (timestamps rewritten, no second encode).
// Nothing encoded is dropped by a failed save: the video goes to the
// fallback folder, else stays a working file that the next start finishes.
//
// One video's life, across this encoder, the backend (video_backend.h), the
// helper link (video_helper_link.h) and the sink in the helper
// (video_module/video_sink.cpp):
// - The encoder's worker owns the working file tavol_recording_XXXXXX.mp4
//   in the working folder and its owner lock <file>.lock (QLockFile, stale
//   once this process has ended). Both come with the first real frame; the
//   lock goes when the worker ends, the file once the video is safe in a
//   save folder (or when a cancelled run is dropped). A file left with a
//   stale or no owner lock is the start-up pass's (finish_left_working_files).
// - The backend hands the worker a sink. With helpers, the sink owns one
//   helper process (tavol_video_helper) through its link, a socket that is
//   the helper's standard input; the backend may hold one more, started
//   ahead for the next video, until it is taken or no longer wanted.
// - In the helper, the module's sink holds the writer lock <file>.writing
//   from the opening until the video is complete: released, or closed when
//   the link ends (the program gone, or a hang-up). Whoever finds a file
//   whose writer lock is held leaves it to its writer.
// - The helper ends when its link ends. A call that misses its deadline
//   hangs the link up; once the sink is let go, the helper has a grace to
//   close its video and end, and is killed after it (an abort kills at once).
//   A killed helper leaves a stale writer lock, which the worker or the
//   next start removes.
// - The final file is written as .<name>.mp4.part in the save folder by the
//   video's own helper, else (once that one has failed) by a remuxer of its
//   own (a fresh helper), and renamed. A part left by a kill is removed at
//   the next start.
// - An exit waits a while for the save; then the save is abandoned: the
//   working file stays, its owner lock is let go, and the next start
//   finishes it and tells the user.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace recording {

class VideoSink;
class WorkStop;

// What became of one working file that an ended process left behind.
struct LeftRecording {
  QString working;  // the file as it was found
  QString kept;     // the finished video, when it opened and could be written
  QString error;    // why it was removed or left where it is
  bool removed = false;  // it is no video, or cut short: it cannot be recovered
};

// The encoder's working files in `dir` (the system's temporary folder when
// empty) that no running encoder holds. One that opens as a video is
// finished at the nominal rate into `folder` (into `fallback_folder` when
// that fails) under the usual name with the file's modification time, one
// that is no video (or cut short) is removed, and one that cannot be
// checked or written anywhere stays. A file whose writer still runs (a
// helper completing it) is waited for up to `writer_wait_ms`, then left
// alone. Locks whose video is gone and parts of final files that a killed
// save left in the two folders are removed. `stop` (may be null) ends the
// pass between files and within one; what is unfinished then stays as it
// was. Blocks for as long as that takes; any thread.
std::vector<LeftRecording> finish_left_working_files(QString dir, const QString& folder,
                                                     const QString& fallback_folder, int writer_wait_ms = 30000,
                                                     WorkStop* stop = nullptr);

struct SaveOutcome {
  bool ok = false;      // the file is in the folder asked for
  QString error;        // why the save failed
  QString path;         // the finished file; after a failure where the recording was kept, if anywhere
  QString codec_name;   // "MPEG-4" or "Motion JPEG"
  int width = 0;
  int height = 0;
  int64_t frames = 0;
  int64_t dropped = 0;  // frames that found the queue full
  double fps = 0;
  bool disk_full = false;  // the working folder filled and the encode ended early
  bool lost = false;       // frames were encoded, but no file of them opens
  bool left_for_next_start = false;  // `path` is the working file: the next start finishes it
};

struct SaveTarget {
  QString folder;        // made with its parents when missing
  QDateTime local_time;  // the file name's stamp
  double total_time = 0; // the recording's length in seconds
  QString fallback_folder;  // tried when `folder` fails; then the working folder
};

class VideoEncoder {
 public:
  // Frames are encoded into a working file in `work_dir` (the system's
  // temporary folder when empty). `halted` (may be empty) runs on the
  // worker, once, when the encode can take no more frames: that folder's disk
  // has no room left for them (what is encoded can still be finished), or
  // the working file could not be made or written.
  explicit VideoEncoder(QString work_dir = {}, std::function<void()> halted = {});
  // Abandons whatever is under way and removes the working files.
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // UI thread. Hands one frame (RGB888) over. `maybe_failed_grab` marks a
  // frame without cursor data: while no real picture has come, an all-black
  // one of those counts as a failed grab and does not fix the video's size.
  // Waits at most `max_wait_ms` for room (by default not at all: the UI
  // thread never waits); a frame that finds none is dropped and counted.
  // False when the frame was not taken.
  // `decorate` (may be empty) draws into the frame on the worker before it
  // is encoded; a failure there leaves the frame as it came.
  bool push(const QImage& frame, bool maybe_failed_grab = false, int max_wait_ms = 0,
            std::function<void(QImage&)> decorate = {});

  // Counts `frames` lost before they were handed over (with the dropped ones).
  void count_dropped(int64_t frames);

  int64_t accepted() const;
  int64_t dropped() const;
  // Frames in the working file so far (any thread).
  int64_t encoded() const { return written_.load(); }

  // Ends the encode and writes the file under its final name; `done` then
  // runs on the worker thread. `progress` (may be empty) is told when the
  // encode is complete and the file is being written.
  void finish(const SaveTarget& target, std::function<void(const SaveOutcome&)> done,
              std::function<void()> progress = {});
  // Waits until the worker has ended (after finish or cancel).
  void join();
  // Drops everything; the working file is removed. Once finish was called
  // it abandons the save instead.
  void cancel();
  // Any thread: ends the save under way soon and leaves its working file as
  // it is, its locks let go, for the next start; `done` then tells
  // left_for_next_start.
  void abandon();

 private:
  struct Item {
    QImage frame;
    bool maybe_failed_grab = false;
    std::function<void(QImage&)> decorate;
  };
  void run();
  void encode(Item& item);
  void encode_one(Item& item);
  void write_frame(const QImage& frame);
  void check_room();
  void halt(bool disk_full);
  SaveOutcome finalize();
  // Writes the encode with its real rate into `folder`; the path, else why
  // not and whether the working file is no video.
  bool write_final(const QString& folder, SaveOutcome& out, QString& why, bool& input_bad);
  // After the encode broke off: what the writer completed is finished into
  // the save folders by a remuxer of its own, removed when it is no video,
  // else left for the next start.
  void keep_working_file(SaveOutcome& out);
  void leave_for_next_start(SaveOutcome& out) const;
  bool stopping() const;
  // The working file and a writer lock its killed writer left.
  void remove_working_file();
  // Lets the writer go once the worker needs it no more.
  void end_worker();

  QString work_dir_;
  QString encode_path_;
  std::function<void()> halted_cb_;
  std::unique_ptr<QLockFile> owner_;  // held while the working file is ours
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable room_;
  std::deque<Item> queue_;
  bool finishing_ = false;
  bool cancelled_ = false;
  bool abandoned_ = false;  // the save ends, leaving the working file
  bool released_ = false;   // the writer has completed the video (or failed to)
  bool halted_ = false;     // takes no more frames
  bool disk_full_ = false;  // ... because the working disk is full
  int64_t accepted_ = 0;
  int64_t dropped_ = 0;
  SaveTarget target_;
  std::function<void(const SaveOutcome&)> done_;
  std::function<void()> progress_;

  bool worker_done_ = false;  // the worker needs the writer no more

  // Worker-side state; sink_ is set and let go under mutex_ (cancel aborts it).
  std::unique_ptr<VideoSink> sink_;
  int width_ = 0;
  int height_ = 0;
  std::atomic<int64_t> written_{0};
  int64_t pending_black_ = 0;  // failed grabs before the first real picture
  QImage first_failed_;        // the size to use when no real picture ever came
  int64_t file_size_ = 0;      // of the working file after the latest frame
  int64_t largest_step_ = 0;   // the largest growth of the working file by one frame
  QString error_;

  std::unique_ptr<WorkStop> stop_;  // aborts the remuxer of keep_working_file
  std::thread thread_;
};

// The largest number of frames waiting for the encoder.
inline constexpr size_t kMaxQueuedFrames = 4;

}  // namespace recording
