#include "app/core/recording/video_encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <thread>
#ifdef __linux__
#include <pthread.h>
#endif

#include "app/core/recording/video_backend.h"
#include "app/core/recording/rules.h"

namespace recording {
namespace {

// Encoded at a nominal rate; the file gets its real one when it is written.
constexpr double kEncodeRate = 30.0;

// The grace of the writer of an abandoned save: the exit waits for it.
constexpr int kAbandonedWriterGraceMs = 5000;

const QString kWorkingPattern = QStringLiteral("tavol_recording_XXXXXX.mp4");
const QString kWorkingGlob = QStringLiteral("tavol_recording_??????.mp4");

// Who holds a working file: a lock beside it, stale once its process is gone.
QString owner_lock_of(const QString& working) { return working + QStringLiteral(".lock"); }

bool all_black(const QImage& img) {
  for (int y = 0; y < img.height(); ++y) {
    const uchar* row = img.constScanLine(y);
    const int n = img.width() * 3;
    for (int i = 0; i < n; ++i)
      if (row[i]) return false;
  }
  return true;
}

// Removes the writer lock of `video` when its writer has ended without
// letting go of it (killed); one a live writer holds stays.
void remove_stale_writer_lock(const QString& video) {
  QLockFile writing(writer_lock_of(video));
  writing.setStaleLockTime(0);
  if (writing.tryLock(0)) writing.unlock();
}

// The remux of the video's own writer, for finish_into.
class SinkRemuxer final : public Remuxer {
 public:
  explicit SinkRemuxer(VideoSink& sink) : sink_(sink) {}
  RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                              int64_t expected_packets) override {
    return sink_.remux_with_rate(input, output, fps, expected_packets);
  }

 private:
  VideoSink& sink_;
};

// Writes `input` retimed at `fps` into `folder` under the usual name for
// `stamp`, through a part file that is renamed; the path, else false with
// why not, and in `input_bad` (may be null) whether the input is no video.
bool finish_into(Remuxer& remuxer, const QString& input, const QString& folder, const QDateTime& stamp, double fps,
                 int64_t packets, QString* path, QString* why, bool* input_bad = nullptr) {
  if (!QDir().mkpath(folder)) {
    *why = QStringLiteral("Не удалось создать папку ") + folder;
    return false;
  }
  const QString final_path = free_video_path(folder, stamp);
  const QFileInfo fi(final_path);
  const QString part = fi.dir().filePath(QStringLiteral(".") + fi.fileName() + QStringLiteral(".part"));
  const RemuxResult r = remuxer.remux_with_rate(input, part, fps, packets);
  if (!r.ok) {
    QFile::remove(part);
    *why = r.error;
    if (input_bad) *input_bad = input_unreadable(r);
    return false;
  }
  // Another file may have taken the name meanwhile: count on.
  QString dest = final_path;
  if (QFileInfo::exists(dest)) dest = free_video_path(folder, stamp);
  if (!QFile::rename(part, dest)) {
    QFile::remove(part);
    *why = QStringLiteral("Не удалось переименовать файл в ") + dest;
    return false;
  }
  *path = dest;
  return true;
}

// Watches `remuxer` for `stop` while it lives.
struct Watched {
  Watched(WorkStop* stop, Remuxer* remuxer) : stop_(stop) {
    if (stop_) stop_->watch(remuxer);
  }
  ~Watched() {
    if (stop_) stop_->watch(nullptr);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  WorkStop* stop_;
};

// Waits a little for the sender of `frame` to let go of it, as it does just
// after handing it over: drawing into a frame held twice copies it whole.
void wait_until_sole_holder(const QImage& frame) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (!frame.isDetached() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

}  // namespace

VideoEncoder::VideoEncoder(QString work_dir, std::function<void()> halted)
    : work_dir_(std::move(work_dir)), halted_cb_(std::move(halted)), stop_(std::make_unique<WorkStop>()) {
  if (work_dir_.isEmpty()) work_dir_ = QDir::tempPath();
  thread_ = std::thread([this] {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "tavol-encode");
#endif
    run();
  });
}

VideoEncoder::~VideoEncoder() {
  cancel();
  join();
}

bool VideoEncoder::push(const QImage& frame, bool maybe_failed_grab, int max_wait_ms,
                        std::function<void(QImage&)> decorate) {
  if (frame.isNull()) return false;
  std::unique_lock lock(mutex_);
  if (finishing_ || cancelled_ || halted_) return false;
  if (!room_.wait_for(lock, std::chrono::milliseconds(max_wait_ms),
                      [this] { return queue_.size() < kMaxQueuedFrames || cancelled_; }) ||
      cancelled_) {
    ++dropped_;
    return false;
  }
  QImage rgb = frame.format() == QImage::Format_RGB888 ? frame : frame.convertToFormat(QImage::Format_RGB888);
  queue_.push_back({std::move(rgb), maybe_failed_grab, std::move(decorate)});
  ++accepted_;
  cv_.notify_one();
  return true;
}

void VideoEncoder::count_dropped(int64_t frames) {
  std::lock_guard lock(mutex_);
  dropped_ += std::max<int64_t>(0, frames);
}

int64_t VideoEncoder::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int64_t VideoEncoder::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void VideoEncoder::finish(const SaveTarget& target, std::function<void(const SaveOutcome&)> done,
                          std::function<void()> progress) {
  std::lock_guard lock(mutex_);
  if (finishing_ || cancelled_) return;
  target_ = target;
  done_ = std::move(done);
  progress_ = std::move(progress);
  finishing_ = true;
  cv_.notify_one();
}

void VideoEncoder::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!finishing_) {
      cancelled_ = true;
      queue_.clear();
      // A call to the writer under way does not hold the worker any longer.
      if (sink_ && !worker_done_) sink_->abort();
      cv_.notify_one();
      room_.notify_all();
      return;
    }
  }
  // A save asked for is never dropped.
  abandon();
}

void VideoEncoder::abandon() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    abandoned_ = true;
    queue_.clear();
    // A writer with the video still open is hung up, so that it can close
    // the video; one that has completed it has nothing more to keep.
    if (sink_ && !worker_done_) {
      if (released_)
        sink_->abort();
      else
        sink_->hang_up(kAbandonedWriterGraceMs);
    }
    cv_.notify_one();
    room_.notify_all();
  }
  stop_->stop();
}

bool VideoEncoder::stopping() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

void VideoEncoder::leave_for_next_start(SaveOutcome& out) const {
  out.path = encode_path_;
  out.left_for_next_start = true;
  if (out.error.isEmpty()) out.error = QStringLiteral("Сохранение не закончено до выхода из программы");
}

void VideoEncoder::remove_working_file() {
  if (encode_path_.isEmpty()) return;
  QFile::remove(encode_path_);
  remove_stale_writer_lock(encode_path_);
}

void VideoEncoder::join() {
  if (thread_.joinable()) thread_.join();
}

void VideoEncoder::write_frame(const QImage& frame) {
  sink_->write(frame);
  ++written_;
  check_room();
}

void VideoEncoder::check_room() {
  // The encode stops while the file can still be completed: its index and
  // the writer's buffer need room too, and a frame may be larger than the last.
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(fs::path(encode_path_.toStdU16String()), ec));
  if (!ec) {
    largest_step_ = std::max(largest_step_, size - file_size_);
    file_size_ = size;
  }
  const fs::space_info space = fs::space(fs::path(work_dir_.toStdU16String()), ec);
  if (ec) return;
  const auto needed = static_cast<uintmax_t>(256 * 1024 + 64 * written_.load() + 4 * largest_step_);
  if (space.available < needed) halt(true);
}

void VideoEncoder::halt(bool disk_full) {
  {
    std::lock_guard lock(mutex_);
    if (halted_) return;
    halted_ = true;
    disk_full_ = disk_full;
    queue_.clear();
    room_.notify_all();
  }
  if (halted_cb_) halted_cb_();
}

void VideoEncoder::encode(Item& item) {
  if (!error_.isEmpty()) return;
  encode_one(item);
  // Nothing more can be encoded: the run is told at once.
  if (!error_.isEmpty()) halt(false);
}

void VideoEncoder::encode_one(Item& item) {
  try {
    if (!sink_) {
      if (item.maybe_failed_grab && all_black(item.frame)) {
        if (first_failed_.isNull()) first_failed_ = item.frame;
        ++pending_black_;
        return;
      }
      QTemporaryFile tmp(QDir(work_dir_).filePath(kWorkingPattern));
      tmp.setAutoRemove(false);
      if (!tmp.open()) {
        error_ = QStringLiteral("Не удалось создать временный файл в ") + work_dir_;
        return;
      }
      encode_path_ = tmp.fileName();
      tmp.close();
      owner_ = std::make_unique<QLockFile>(owner_lock_of(encode_path_));
      owner_->setStaleLockTime(0);  // stale only when its process has ended
      if (!owner_->tryLock(0)) owner_.reset();
      width_ = item.frame.width();
      height_ = item.frame.height();
      QString why;
      VideoBackend* backend = video_backend(&why);
      if (!backend) {
        error_ = why;
        return;
      }
      std::unique_ptr<VideoSink> opened = backend->open_video(encode_path_, kEncodeRate, width_, height_);
      {
        std::lock_guard lock(mutex_);
        sink_ = std::move(opened);
        if (sink_ && cancelled_) sink_->abort();
      }
      if (!sink_) {
        error_ = QStringLiteral("Не удалось инициализировать видеокодек");
        return;
      }
      if (pending_black_ > 0) {
        QImage black(width_, height_, QImage::Format_RGB888);
        black.fill(Qt::black);
        for (; pending_black_ > 0; --pending_black_) write_frame(black);
      }
    }
    if (item.decorate) {
      wait_until_sole_holder(item.frame);
      try {
        item.decorate(item.frame);
      } catch (...) {
      }
    }
    write_frame(item.frame);
  } catch (const std::exception& e) {
    error_ = QString::fromLocal8Bit(e.what());
  } catch (...) {
    error_ = QStringLiteral("Ошибка кодирования кадра");
  }
}

void VideoEncoder::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return !queue_.empty() || finishing_ || cancelled_; });
      if (cancelled_) break;
      if (queue_.empty()) break;  // finishing with everything encoded
      item = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_all();
    }
    encode(item);
  }
  bool cancelled;
  bool abandoned;
  {
    std::lock_guard lock(mutex_);
    cancelled = cancelled_;
    abandoned = abandoned_;
  }
  if (cancelled && !abandoned) {
    try {
      if (sink_) sink_->release();
    } catch (...) {
    }
    end_worker();
    remove_working_file();
    owner_.reset();
    return;
  }
  // finalize() removes the working file once the recording is safe elsewhere.
  SaveOutcome outcome;
  if (abandoned) {
    outcome.frames = written_.load();
    outcome.width = width_;
    outcome.height = height_;
    if (written_ > 0)
      leave_for_next_start(outcome);
    else
      remove_working_file();
  } else {
    try {
      outcome = finalize();
    } catch (const std::exception& e) {
      outcome.ok = false;
      outcome.error = QString::fromLocal8Bit(e.what());
    } catch (...) {
      outcome.ok = false;
      outcome.error = QStringLiteral("Неизвестная ошибка");
    }
  }
  // The writer is let go (given its grace to close the video) before the
  // working file's owner: the next start must not find it half written.
  end_worker();
  if (!encode_path_.isEmpty() && QFile::exists(encode_path_)) remove_stale_writer_lock(encode_path_);
  owner_.reset();
  if (done_) done_(outcome);
}

void VideoEncoder::end_worker() {
  std::unique_ptr<VideoSink> sink;
  {
    std::lock_guard lock(mutex_);
    worker_done_ = true;
    sink = std::move(sink_);
  }
}

SaveOutcome VideoEncoder::finalize() {
  SaveOutcome out;
  {
    std::lock_guard lock(mutex_);
    out.dropped = dropped_;
    out.disk_full = disk_full_;
  }
  // Only failed grabs came: the video takes their size.
  if (!sink_ && error_.isEmpty() && pending_black_ > 0) {
    Item item{first_failed_, false, {}};
    --pending_black_;
    encode(item);
  }
  if (sink_) {
    try {
      sink_->release();
    } catch (const std::exception& e) {
      if (error_.isEmpty()) error_ = QString::fromLocal8Bit(e.what());
    } catch (...) {
      if (error_.isEmpty()) error_ = QStringLiteral("Ошибка записи видео");
    }
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  if (!sink_ || written_ == 0) {
    out.error = error_.isEmpty() ? QStringLiteral("Нет кадров для сохранения") : error_;
    end_worker();
    remove_working_file();
    return out;
  }
  out.width = width_;
  out.height = height_;
  out.codec_name = sink_->codec_name();
  out.frames = written_.load();
  out.fps = frame_rate_for(written_, target_.total_time);
  if (stopping()) {
    leave_for_next_start(out);
    return out;
  }
  if (!error_.isEmpty()) {
    // The encode broke off: what its writer completed is kept.
    out.error = error_;
    keep_working_file(out);
    return out;
  }

  if (progress_) progress_();
  // The folder asked for, then the default one, then the working folder.
  QStringList folders{target_.folder};
  if (!target_.fallback_folder.isEmpty() && QDir(target_.fallback_folder) != QDir(target_.folder))
    folders << target_.fallback_folder;
  folders << work_dir_;
  for (int i = 0; i < folders.size(); ++i) {
    QString why;
    bool input_bad = false;
    if (write_final(folders[i], out, why, input_bad)) {
      out.ok = i == 0;
      remove_working_file();
      return out;
    }
    if (i == 0) out.error = why;
    if (input_bad) {
      // The writer completed no video (its end found no room): nothing opens.
      remove_working_file();
      out.lost = true;
      return out;
    }
    if (stopping()) break;
  }
  // Nowhere to write it: it stays a working file, which the next start finishes.
  leave_for_next_start(out);
  return out;
}

bool VideoEncoder::write_final(const QString& folder, SaveOutcome& out, QString& why, bool& input_bad) {
  // The video's own writer does it: another video's does not hold it up.
  SinkRemuxer own(*sink_);
  return finish_into(own, encode_path_, folder, target_.local_time, out.fps, written_, &out.path, &why, &input_bad);
}

void VideoEncoder::keep_working_file(SaveOutcome& out) {
  // The writer has failed: it is let go first, and has its grace to close
  // the video (a writer that only stalled writes the index then).
  end_worker();
  remove_stale_writer_lock(encode_path_);
  if (stopping()) {
    leave_for_next_start(out);
    return;
  }
  QString why;
  std::unique_ptr<Remuxer> remuxer = video_remuxer(&why);
  if (!remuxer) {
    leave_for_next_start(out);  // nothing here can check it; the next start does
    return;
  }
  auto watched = std::make_unique<Watched>(stop_.get(), remuxer.get());
  RemuxResult check = remuxer->remux_with_rate(encode_path_, QString(), kEncodeRate, -1);
  // A failure of the check's own may pass: once more, with a fresh helper.
  if (!check.ok && !input_unreadable(check) && !stopping()) {
    if (std::unique_ptr<Remuxer> fresh = video_remuxer(&why)) {
      watched.reset();
      remuxer = std::move(fresh);
      watched = std::make_unique<Watched>(stop_.get(), remuxer.get());
      check = remuxer->remux_with_rate(encode_path_, QString(), kEncodeRate, -1);
    }
  }
  if (stopping()) {
    leave_for_next_start(out);
    return;
  }
  if (input_unreadable(check)) {
    remove_working_file();
    out.lost = true;
    if (out.error.isEmpty()) out.error = check.error;
    return;
  }
  if (!check.ok) {
    leave_for_next_start(out);
    return;
  }
  // What the file holds, at the rate of the run.
  out.fps = frame_rate_for(check.packets, target_.total_time);
  QStringList folders{target_.folder};
  if (!target_.fallback_folder.isEmpty() && QDir(target_.fallback_folder) != QDir(target_.folder))
    folders << target_.fallback_folder;
  for (const QString& folder : folders) {
    QString path;
    if (finish_into(*remuxer, encode_path_, folder, target_.local_time, out.fps, check.packets, &path, &why)) {
      out.path = path;
      remove_working_file();
      return;
    }
    if (stopping()) break;
  }
  leave_for_next_start(out);
}

namespace {

// Locks `lock`, waiting at most `wait_ms` and less when `stop` comes.
bool lock_unless_stopped(QLockFile& lock, int wait_ms, const WorkStop* stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (lock.tryLock(static_cast<int>(std::clamp<long long>(left, 0, 100)))) return true;
    if ((stop && stop->stopped()) || std::chrono::steady_clock::now() >= until) return false;
  }
}

// False when the pass was stopped before it was done with `path`.
bool finish_left(Remuxer* remuxer, const QString& why_none, const QString& path, const QString& folder,
                 const QString& fallback_folder, WorkStop* stop, LeftRecording& left) {
  if (!remuxer) {
    left.error = why_none;  // nothing can tell whether it opens: it stays
    return true;
  }
  const RemuxResult check = remuxer->remux_with_rate(path, QString(), kEncodeRate, -1);
  if (stop && stop->stopped()) return false;
  if (!check.ok) {
    left.error = check.error;
    // Only a file that is itself no video is removed; a failure that may pass leaves it.
    if (input_unreadable(check)) left.removed = QFile::remove(path);
    return true;
  }
  const QDateTime stamp = QFileInfo(path).lastModified();
  QStringList folders{folder};
  if (!fallback_folder.isEmpty() && QDir(fallback_folder) != QDir(folder)) folders << fallback_folder;
  for (const QString& f : folders) {
    QString why;
    if (finish_into(*remuxer, path, f, stamp, kEncodeRate, check.packets, &left.kept, &why)) {
      left.error.clear();
      QFile::remove(path);
      return true;
    }
    if (stop && stop->stopped()) return false;
    if (left.error.isEmpty()) left.error = why;
  }
  return true;
}

// Removes the locks in `work` whose video is gone and that no live process holds.
void remove_orphan_locks(const QDir& work) {
  for (const QString& suffix : {QStringLiteral(".lock"), QStringLiteral(".writing")}) {
    for (const QString& name : work.entryList({kWorkingGlob + suffix}, QDir::Files | QDir::Hidden)) {
      const QString lock_path = work.filePath(name);
      if (QFileInfo::exists(lock_path.chopped(suffix.size()))) continue;
      QLockFile lock(lock_path);
      lock.setStaleLockTime(0);
      if (lock.tryLock(0)) lock.unlock();
    }
  }
}

// Removes the parts of final files in `folder` that a save killed before
// `before` left behind.
void remove_left_parts(const QString& folder, const QDateTime& before) {
  if (folder.isEmpty()) return;
  const QDir dir(folder);
  for (const QFileInfo& part : dir.entryInfoList({QStringLiteral(".screen_record_*.mp4.part")}, QDir::Files | QDir::Hidden))
    if (part.lastModified() < before) QFile::remove(part.filePath());
}

}  // namespace

std::vector<LeftRecording> finish_left_working_files(QString dir, const QString& folder,
                                                     const QString& fallback_folder, int writer_wait_ms,
                                                     WorkStop* stop) {
  const QDateTime started = QDateTime::currentDateTime();
  if (dir.isEmpty()) dir = QDir::tempPath();
  std::vector<LeftRecording> out;
  const QDir work(dir);
  // A helper of its own, started on the first check: a helper started ahead
  // for a recording is the recording's.
  QString why_none;
  std::unique_ptr<Remuxer> remuxer = video_remuxer(&why_none);
  const Watched watched(stop, remuxer.get());
  for (const QString& name : work.entryList({kWorkingGlob}, QDir::Files | QDir::Hidden)) {
    if (stop && stop->stopped()) return out;
    const QString path = work.filePath(name);
    QLockFile owner(owner_lock_of(path));
    owner.setStaleLockTime(0);
    // Taken only when no live process holds it (a stale lock is taken over).
    if (!owner.tryLock(0)) continue;
    // The helper of an ended program may still be completing the file.
    QLockFile writing(writer_lock_of(path));
    writing.setStaleLockTime(0);
    if (!lock_unless_stopped(writing, writer_wait_ms, stop)) continue;
    LeftRecording left;
    left.working = path;
    if (!finish_left(remuxer.get(), why_none, path, folder, fallback_folder, stop, left)) return out;
    out.push_back(left);
  }
  if (stop && stop->stopped()) return out;
  remove_orphan_locks(work);
  remove_left_parts(folder, started);
  if (fallback_folder != folder) remove_left_parts(fallback_folder, started);
  return out;
}

}  // namespace recording
