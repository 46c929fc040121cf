// Encodes a recording's frames on a worker thread while the recording runs,
// holding only a few frames at a time, and at the end writes the video file
// with the rate the run earned (timestamps rewritten, no second encode).
//
// One video's life:
// - With the first real frame the worker makes, in the working folder, the
//   working file tavol_recording_XXXXXX.mkv, its owner lock <file>.lock
//   (stale once this process has ended) and its note <file>.json (when the
//   run began; how many frames were written by when).
// - The sink (video_backend.h), in a helper process where there is one,
//   writes the file as Matroska, cluster by cluster, and holds the writer lock
//   <file>.writing until the video is complete. Whatever ends the writer, what
//   it wrote stays readable.
// - The save rewrites that file as .<name>.mp4.part in the save folder (else
//   the default one, else the working folder), renamed once written: a video
//   its writer completed with every frame the writer took, by the video's own
//   helper (by a fresh one when that helper fails); one it did not complete
//   as far as it can be read, by a fresh one. Then the working file, its note
//   and its locks go.
// - What is not finished then (an exit, no folder that takes it, a completed
//   video that reads back with another number of frames) stays as it is, for
//   the next start (finish_left_working_files), which also takes what an
//   ended process left, as far as it can be read.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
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

class Remuxer;
class VideoSink;
class WorkStop;
class WorkingLock;

// What became of one working file that an ended process left behind.
struct LeftRecording {
  QString working;  // the file as it was found
  QString kept;     // the finished video, when it could be read and written
  QString error;    // why it was removed or left where it is
  bool removed = false;  // it holds no frame: it cannot be recovered
};

// What the working folder `dir` is to this user. On Linux it is made the
// user's alone first: made (when `make`) with its missing parents, each of
// mode 0700, or closed to its owner where others had rights on it. The
// temporary folder is taken as it is.
struct WorkingFolder {
  bool usable = false;  // working files may be made there
  // Other users may write in it (the temporary folder), could until now, or
  // it is not the user's alone: only the user's own files there are taken,
  // and no lock there is waited for.
  bool shared = false;
  // It is another user's, or reached through another user's link: nothing in it is used.
  bool foreign = false;
  QString problem;  // why it is not usable, for the user (empty: it cannot be made)
};
WorkingFolder prepare_working_folder(const QString& dir, bool make);

// Where the start-up pass looks for working files.
struct LeftFolders {
  QString work_dir;  // the working folder: tavol_recording_XXXXXX.mkv (see prepare_working_folder)
  // Where earlier versions kept theirs, tavol_recording_XXXXXX.mp4 (may be
  // empty): the temporary folder, which every user may write in, so there
  // (and in `work_dir` when it is that folder) a video is taken only when it
  // and the files beside it are the user's own.
  QString temp_dir;
  // `work_dir` as prepare_working_folder judged it already; none: it is judged here.
  std::optional<WorkingFolder> work = std::nullopt;
};

// The working files in `dirs` that no running encoder holds. One that holds
// frames is finished into `folder` (into `fallback_folder` when that fails)
// at the rate and under the time of its note (without one, or with one too
// large to be ours: 30 frames a second and the file's modification time),
// one that holds no frame is removed, and
// one that cannot be read for a reason that may pass, or written anywhere,
// stays. A file whose writer still runs (a helper completing it) is waited
// for up to `writer_wait_ms`, then left alone; in a shared folder (see
// WorkingFolder) it is left alone at once. Notes and locks whose video is
// gone and parts of final files that a killed save left in the two folders
// are removed. `stop` (may be null) ends the pass between files and within
// one; what is unfinished then stays as it was, and what was done (a file
// finished or removed before the stop came, too) is returned. The files are
// rewritten by `remuxer` (null: one of its own). Blocks for as long as that
// takes; any thread.
std::vector<LeftRecording> finish_left_working_files(const LeftFolders& dirs, const QString& folder,
                                                     const QString& fallback_folder, int writer_wait_ms = 30000,
                                                     WorkStop* stop = nullptr, Remuxer* remuxer = nullptr);

struct SaveOutcome {
  bool ok = false;      // the file is in the folder asked for
  QString error;        // what went wrong, also where the video was still kept whole
  QString path;         // the finished file; after a failure where the recording was kept, if anywhere
  QString codec_name;   // "MPEG-4" or "Motion JPEG"
  int width = 0;
  int height = 0;
  int64_t frames = 0;   // handed to the writer
  int64_t kept = 0;     // in the finished file: fewer when the writer lost its last ones
  int64_t dropped = 0;  // frames that found the queue full
  double fps = 0;
  bool halted = false;     // the encode ended before the stop: the writer failed or the disk filled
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
  // The working file's name ending; the earlier versions' one.
  static constexpr char kWorkingSuffix[] = ".mkv";
  static constexpr char kOldWorkingSuffix[] = ".mp4";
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
    double at = 0;  // seconds since the encoder began, when it was handed over
  };
  void run();
  void encode(Item& item);
  void encode_one(Item& item);
  void write_frame(const QImage& frame, double at);
  void check_room();
  void halt(bool disk_full);
  // The working file's note: when the run began, frames written by when.
  void write_note(double at);
  SaveOutcome finalize();
  // Rewrites the working file into the first folder that takes it: when
  // `complete`, with every frame, by the video's own writer, by a fresh one
  // once that fails; else as far as it can be read, by a fresh one. Removes it
  // when it holds no frame, leaves it for the next start when no folder took
  // it or it read back with another number of frames.
  void finish_working_file(SaveOutcome& out, bool complete);
  void leave_for_next_start(SaveOutcome& out) const;
  bool stopping() const;
  // The working file, its note and a writer lock its killed writer left.
  void remove_working_file();
  // Lets the writer go once the worker needs it no more.
  void end_worker();

  QString work_dir_;
  QString encode_path_;
  std::function<void()> halted_cb_;
  std::unique_ptr<WorkingLock> owner_;  // held while the working file is ours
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
  const QDateTime started_;    // when the encoder began (UTC)
  const std::chrono::steady_clock::time_point started_clock_;
  double noted_at_ = -1;       // `at` of the latest note
  double last_at_ = 0;         // `at` of the latest frame written

  std::unique_ptr<WorkStop> stop_;  // aborts the save's remuxer at an abandon
  std::thread thread_;
};

// The largest number of frames waiting for the encoder.
inline constexpr size_t kMaxQueuedFrames = 4;

}  // namespace recording
