#include "app/core/recording/video_encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <thread>
#ifdef __linux__
#include <pthread.h>
#endif

#include "app/core/recording/video_backend.h"
#include "app/core/recording/rules.h"
#include "app/core/recording/working_lock.h"
#ifndef _WIN32
#include "app/platform/x11/own_folder_x11.h"
#endif

namespace recording {
namespace {

// Encoded at a nominal rate; the file gets its real one when it is written.
constexpr double kEncodeRate = 30.0;

// The grace of the writer of an abandoned save: the exit waits for it.
constexpr int kAbandonedWriterGraceMs = 5000;

// A note is written at most this often, in seconds of the run.
constexpr double kNoteEvery = 0.5;

// A note is a few dozen bytes: a larger file is no note of ours.
constexpr qint64 kMaxNoteSize = 4096;

QString working_glob(const char* suffix) { return QStringLiteral("tavol_recording_??????") + QLatin1String(suffix); }

// Who holds a working file: a lock beside it, stale once its process is gone.
QString owner_lock_of(const QString& working) { return working + QStringLiteral(".lock"); }
QString note_of(const QString& working) { return working + QStringLiteral(".json"); }

// What a working file's note keeps for its save.
struct Note {
  QDateTime started;  // UTC
  int64_t frames = 0;
  double seconds = 0;  // into the run when the latest of those frames came
};

// Replaces the note, through a file of its own, so that it is never half written.
void write_note_file(const QString& working, const Note& note) {
  const QJsonObject o{{QStringLiteral("started"), note.started.toMSecsSinceEpoch()},
                      {QStringLiteral("frames"), static_cast<qint64>(note.frames)},
                      {QStringLiteral("seconds"), note.seconds}};
  write_file_replacing(note_of(working), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<Note> read_note(const QString& working) {
  const std::optional<QByteArray> text = read_own_file(note_of(working), kMaxNoteSize);
  if (!text || text->size() > kMaxNoteSize) return std::nullopt;
  const QJsonObject o = QJsonDocument::fromJson(*text).object();
  Note n;
  n.started = QDateTime::fromMSecsSinceEpoch(o.value(QStringLiteral("started")).toInteger(-1), Qt::UTC);
  n.frames = o.value(QStringLiteral("frames")).toInteger(-1);
  n.seconds = o.value(QStringLiteral("seconds")).toDouble(-1);
  if (o.isEmpty() || n.started.toMSecsSinceEpoch() < 0 || n.frames < 0 || !(n.seconds >= 0)) return std::nullopt;
  return n;
}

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
  WorkingLock writing(writer_lock_of(video));
  if (writing.try_lock() == WorkingLock::Result::taken) writing.unlock();
}

// The working file with its note and a stale writer lock.
void remove_working(const QString& working) {
  QFile::remove(working);
  QFile::remove(note_of(working));
  remove_stale_writer_lock(working);
}

// The remux of the video's own writer.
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

// How one try to finish a working file ended.
struct Finished {
  bool ok = false;
  QString path;     // the finished video
  int64_t kept = 0; // frames in it
  QString why;      // why not
  bool input_bad = false;  // the working file holds no frame
  bool count_differs = false;  // it read back with another number of frames than expected
};

// Writes what `input` holds, retimed at `fps`, into `folder` under the usual
// name for `stamp`, through a part file that is renamed. `expected` frames
// exactly (a video its writer completed), or as many as can be read when
// negative.
Finished finish_into(Remuxer& remuxer, const QString& input, const QString& folder, const QDateTime& stamp,
                     double fps, int64_t expected) {
  Finished f;
  if (!QDir().mkpath(folder)) {
    f.why = QStringLiteral("Не удалось создать папку ") + folder;
    return f;
  }
  const QString final_path = free_video_path(folder, stamp);
  const QFileInfo fi(final_path);
  const QString part = fi.dir().filePath(QStringLiteral(".") + fi.fileName() + QStringLiteral(".part"));
  const RemuxResult r = remuxer.remux_with_rate(input, part, fps, expected);
  if (!r.ok) {
    QFile::remove(part);
    f.why = r.error;
    f.input_bad = input_unreadable(r);
    f.count_differs = r.count_differs;
    return f;
  }
  // Another file may have taken the name meanwhile: count on.
  QString dest = final_path;
  if (QFileInfo::exists(dest)) dest = free_video_path(folder, stamp);
  if (!QFile::rename(part, dest)) {
    QFile::remove(part);
    f.why = QStringLiteral("Не удалось переименовать файл в ") + dest;
    return f;
  }
  f.ok = true;
  f.path = dest;
  f.kept = r.packets;
  return f;
}

// The folder asked for, then the default one, then `last` (may be empty).
QStringList save_folders(const QString& folder, const QString& fallback, const QString& last = {}) {
  QStringList out{folder};
  for (const QString& f : {fallback, last})
    if (!f.isEmpty() && std::none_of(out.begin(), out.end(), [&](const QString& o) { return QDir(o) == QDir(f); }))
      out << f;
  return out;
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

WorkingFolder prepare_working_folder(const QString& dir, bool make) {
  WorkingFolder out;
  // Every user writes there: it is never changed, and only the user's own files count.
  if (QDir(dir) == QDir(QDir::tempPath())) {
    out.usable = true;
    out.shared = true;
    return out;
  }
#ifdef _WIN32
  out.usable = make ? QDir().mkpath(dir) : QFileInfo(dir).isDir();
#else
  const platform::x11::OwnFolder folder = platform::x11::open_own_folder(QFile::encodeName(dir).toStdString(), make);
  switch (folder.state) {
    case platform::x11::OwnFolder::State::ready:
      out.usable = true;
      out.shared = folder.was_open;
      break;
    case platform::x11::OwnFolder::State::open:
      std::fprintf(stderr, "Tavol_m: no working files in a folder that is not the user's alone: %s\n",
                   folder.problem.c_str());
      out.shared = true;
      out.problem = QStringLiteral(": папка доступна другим пользователям");
      break;
    case platform::x11::OwnFolder::State::foreign:
      std::fprintf(stderr, "Tavol_m: no working files in a folder that is another user's: %s\n",
                   folder.problem.c_str());
      out.foreign = true;
      out.problem = QStringLiteral(": папка принадлежит другому пользователю");
      break;
    case platform::x11::OwnFolder::State::missing:
    case platform::x11::OwnFolder::State::failed:
      break;
  }
#endif
  return out;
}

VideoEncoder::VideoEncoder(QString work_dir, std::function<void()> halted)
    : work_dir_(std::move(work_dir)),
      halted_cb_(std::move(halted)),
      started_(QDateTime::currentDateTimeUtc()),
      started_clock_(std::chrono::steady_clock::now()),
      stop_(std::make_unique<WorkStop>()) {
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
  const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_clock_).count();
  std::unique_lock lock(mutex_);
  if (finishing_ || cancelled_ || halted_) return false;
  if (!room_.wait_for(lock, std::chrono::milliseconds(max_wait_ms),
                      [this] { return queue_.size() < kMaxQueuedFrames || cancelled_; }) ||
      cancelled_) {
    ++dropped_;
    return false;
  }
  QImage rgb = frame.format() == QImage::Format_RGB888 ? frame : frame.convertToFormat(QImage::Format_RGB888);
  queue_.push_back({std::move(rgb), maybe_failed_grab, std::move(decorate), at});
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
  if (!encode_path_.isEmpty()) remove_working(encode_path_);
}

void VideoEncoder::join() {
  if (thread_.joinable()) thread_.join();
}

void VideoEncoder::write_frame(const QImage& frame, double at) {
  sink_->write(frame);
  ++written_;
  last_at_ = at;
  if (noted_at_ < 0 || at - noted_at_ >= kNoteEvery) write_note(at);
  check_room();
}

void VideoEncoder::write_note(double at) {
  if (encode_path_.isEmpty()) return;
  write_note_file(encode_path_, {started_, written_.load(), at});
  noted_at_ = at;
}

void VideoEncoder::check_room() {
  // The encode stops while the file can still be completed: its end and the
  // writer's buffer need room too, and a frame may be larger than the last.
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
      const WorkingFolder folder = prepare_working_folder(work_dir_, true);
      if (!folder.usable) {
        error_ = QStringLiteral("Не удалось создать временный файл в ") + work_dir_ + folder.problem;
        return;
      }
      QTemporaryFile tmp(QDir(work_dir_).filePath(QStringLiteral("tavol_recording_XXXXXX") +
                                                 QLatin1String(kWorkingSuffix)));
      tmp.setAutoRemove(false);
      if (!tmp.open()) {
        error_ = QStringLiteral("Не удалось создать временный файл в ") + work_dir_;
        return;
      }
      encode_path_ = tmp.fileName();
      tmp.close();
      owner_ = std::make_unique<WorkingLock>(owner_lock_of(encode_path_));
      if (owner_->try_lock() != WorkingLock::Result::taken) owner_.reset();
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
        for (; pending_black_ > 0; --pending_black_) write_frame(black, item.at);
      }
    }
    if (item.decorate) {
      wait_until_sole_holder(item.frame);
      try {
        item.decorate(item.frame);
      } catch (...) {
      }
    }
    write_frame(item.frame, item.at);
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
  // working file's owner.
  end_worker();
  if (!encode_path_.isEmpty()) remove_stale_writer_lock(encode_path_);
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
    out.halted = halted_;
    out.disk_full = disk_full_;
  }
  // Only failed grabs came: the video takes their size.
  if (!sink_ && error_.isEmpty() && pending_black_ > 0) {
    Item item{first_failed_, false, {}, last_at_};
    --pending_black_;
    encode(item);
  }
  bool complete = false;  // the writer has closed the video
  if (sink_) {
    try {
      sink_->release();
      complete = error_.isEmpty();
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
    remove_working_file();
    return out;
  }
  out.width = width_;
  out.height = height_;
  out.codec_name = sink_->codec_name();
  out.frames = written_.load();
  // A writer that failed took no frames after a point: the rate is that of
  // the frames it took, over the time they came in, as for a left file.
  out.fps = frame_rate_for(written_, complete ? target_.total_time : last_at_);
  out.error = error_;
  write_note(last_at_);
  if (!complete) {
    // A failed writer is let go first: a stalled one closes the video then.
    end_worker();
    remove_stale_writer_lock(encode_path_);
  }
  if (stopping()) {
    leave_for_next_start(out);
    return out;
  }
  if (progress_) progress_();
  finish_working_file(out, complete);
  return out;
}

void VideoEncoder::finish_working_file(SaveOutcome& out, bool complete) {
  const QStringList folders = save_folders(target_.folder, target_.fallback_folder, work_dir_);
  std::optional<SinkRemuxer> own;
  if (complete) own.emplace(*sink_);
  Remuxer* remuxer = own ? &*own : nullptr;
  std::unique_ptr<Remuxer> fresh;
  std::unique_ptr<Watched> watched;
  for (int i = 0; i < folders.size() && !stopping();) {
    // A fresh helper: for a video its writer did not complete, or once the
    // video's own helper failed on a completed one.
    if (!remuxer) {
      QString why;
      fresh = video_remuxer(&why);
      if (!fresh) {
        if (out.error.isEmpty()) out.error = why;
        break;  // nothing here can write it; the next start can
      }
      remuxer = fresh.get();
      watched = std::make_unique<Watched>(stop_.get(), remuxer);
    }
    // A completed video is finished whole or not at all, by either helper.
    const Finished f =
        finish_into(*remuxer, encode_path_, folders[i], target_.local_time, out.fps, complete ? out.frames : -1);
    if (f.ok) {
      out.ok = i == 0;
      out.path = f.path;
      out.kept = f.kept;
      remove_working_file();
      return;
    }
    if (out.error.isEmpty()) out.error = f.why;
    if (f.input_bad) {
      // Not one frame of it can be read.
      out.lost = true;
      remove_working_file();
      return;
    }
    // The file reads back with another number of frames (an I/O error that
    // may pass, frames the writer lost): any helper or folder reads the same,
    // so it is no rewrite per folder; the next start finishes it.
    if (f.count_differs) break;
    // The video's own helper failed: once more here with a fresh one.
    if (own && remuxer == &*own) {
      own.reset();
      remuxer = nullptr;
      continue;
    }
    ++i;
  }
  leave_for_next_start(out);
}

namespace {

// Takes `lock`, waiting for its live holder at most `wait_ms` and less when `stop` comes.
bool lock_unless_stopped(WorkingLock& lock, int wait_ms, const WorkStop* stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, wait_ms));
  for (;;) {
    const WorkingLock::Result r = lock.try_lock();
    if (r != WorkingLock::Result::held) return r == WorkingLock::Result::taken;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if ((stop && stop->stopped()) || left <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 100)));
  }
}

// A left video and its note, the note only when it is the user's own file;
// the locks go with the pass's own. Whether the video went.
bool remove_left(const QString& path) {
  const bool removed = QFile::remove(path);
  if (check_file(note_of(path)) == FileCheck::own) QFile::remove(note_of(path));
  return removed;
}

// Finishes `path` into the first folder that takes it, at its run's own rate
// and time where `with_note` and its note tell them. False when the pass was
// stopped before it was done with the file; a video finished, or found to
// hold no frame, counts as done whatever comes after.
bool finish_left(Remuxer& remuxer, const QString& path, bool with_note, const QString& folder,
                 const QString& fallback_folder, const WorkStop* stop, LeftRecording& left) {
  const std::optional<Note> note = with_note ? read_note(path) : std::nullopt;
  const double fps = note ? frame_rate_for(note->frames, note->seconds) : kEncodeRate;
  const QDateTime stamp = note ? note->started.addMSecs(std::llround(note->seconds * 1000)).toLocalTime()
                               : QFileInfo(path).lastModified();
  for (const QString& f : save_folders(folder, fallback_folder)) {
    const Finished done = finish_into(remuxer, path, f, stamp, fps, -1);
    if (done.ok) {
      left.kept = done.path;
      left.error.clear();
      remove_left(path);
      return true;
    }
    if (done.input_bad) {
      left.error = done.why;
      left.removed = remove_left(path);
      return true;
    }
    if (stop && stop->stopped()) return false;
    if (left.error.isEmpty()) left.error = done.why;
  }
  return true;
}

// The working files of one kind, and what lies beside them.
struct WorkingKind {
  QString dir;
  const char* suffix;
  QStringList beside;  // the endings of its locks and notes
  bool with_note;
  // Other users may write in its folder, or could until this start (see
  // WorkingFolder): no lock there is waited for.
  bool shared;
};

// The endings of a video's owner and writer locks.
bool is_lock(const QString& suffix) {
  return suffix == QStringLiteral(".lock") || suffix == QStringLiteral(".writing");
}

// Whether the video at `path` is the user's own file, with every name the
// program uses beside it the user's own file or absent. Anything else there
// (a link, a pipe, another user's file or folder, a second name, put there
// while the folder was open, or a folder of the user's) is set aside and
// told, and the video goes on without it; where it cannot be (another user's
// entry in the shared temporary folder, which is theirs), the video is left,
// and told so.
bool own_with_beside(const WorkingKind& kind, const QString& path) {
  if (check_file(path) != FileCheck::own) return false;
  for (const QString& suffix : kind.beside) {
    const bool note = suffix == QStringLiteral(".json");
    if (note && !kind.with_note) continue;
    QString theirs;
    if (!set_aside(path + suffix, note ? " and the recording is finished without it" : "", &theirs)) {
      if (!theirs.isEmpty())
        std::fprintf(stderr, "Tavol_m: %s, left by an earlier recording, is left as it is: beside it, %s, "
                             "left for its owner\n",
                     QFile::encodeName(path).constData(), theirs.toLocal8Bit().constData());
      return false;
    }
  }
  return true;
}

// Removes the notes and locks in `kind`'s folder whose video is gone and that no live process holds.
void remove_orphans(const WorkingKind& kind) {
  const QDir work(kind.dir);
  for (const QString& suffix : kind.beside) {
    for (const QFileInfo& info : work.entryInfoList({working_glob(kind.suffix) + suffix},
                                                    QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
      const QString path = info.filePath();
      if (QFileInfo::exists(path.chopped(suffix.size()))) continue;
      if (!is_lock(suffix)) {
        if (check_file(path) == FileCheck::own) QFile::remove(path);
        else set_aside(path);
        continue;
      }
      WorkingLock lock(path);
      if (lock.try_lock() == WorkingLock::Result::taken) lock.unlock();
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

std::vector<LeftRecording> finish_left_working_files(const LeftFolders& dirs, const QString& folder,
                                                     const QString& fallback_folder, int writer_wait_ms,
                                                     WorkStop* stop, Remuxer* remuxer) {
  const QDateTime started = QDateTime::currentDateTime();
  std::vector<LeftRecording> out;
  // A helper of its own, started on the first file: a helper started ahead
  // for a recording is the recording's.
  QString why_none;
  std::unique_ptr<Remuxer> own;
  if (!remuxer) {
    own = video_remuxer(&why_none);
    remuxer = own.get();
  }
  const Watched watched(stop, remuxer);
  const QStringList locks{QStringLiteral(".lock"), QStringLiteral(".writing")};
  // The working folder is closed to other users here, where an earlier
  // version or the umask left it open; it is the temporary one where there
  // are no settings.
  const WorkingFolder work = dirs.work               ? *dirs.work
                             : dirs.work_dir.isEmpty() ? WorkingFolder{}
                                                       : prepare_working_folder(dirs.work_dir, false);
  const bool work_shared = work.shared;
  const WorkingKind kinds[] = {
      // Nothing in another user's folder is read.
      {work.foreign ? QString() : dirs.work_dir, VideoEncoder::kWorkingSuffix, locks + QStringList{QStringLiteral(".json"), QStringLiteral(".json.new")},
       true, work_shared},
      {dirs.temp_dir, VideoEncoder::kOldWorkingSuffix, locks, false, true}};
  for (const WorkingKind& kind : kinds) {
    if (kind.dir.isEmpty()) continue;
    const QFileInfoList files = QDir(kind.dir).entryInfoList({working_glob(kind.suffix)},
                                                             QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& info : files) {
      if (stop && stop->stopped()) return out;
      const QString path = info.filePath();
#ifdef _WIN32
      if (kind.shared && !own_with_beside(kind, path)) continue;
#else
      // Closed now or not, the folder may hold what another user put there while it was open.
      if (!own_with_beside(kind, path)) continue;
#endif
      // Taken only when no live process holds it (a stale lock is taken over).
      // The locks go when they are let go, the writer's first.
      WorkingLock owner(owner_lock_of(path));
      if (owner.try_lock() != WorkingLock::Result::taken) continue;
      // The helper of an ended program may still be completing the file.
      // Where others could open its lock (and hold it for ever), it is not
      // waited for: the video stays for a later start.
      WorkingLock writing(writer_lock_of(path));
      if (!lock_unless_stopped(writing, kind.shared ? 0 : writer_wait_ms, stop)) continue;
      LeftRecording left;
      left.working = path;
      if (!remuxer) {
        left.error = why_none;  // nothing can read it: it stays
      } else if (!finish_left(*remuxer, path, kind.with_note, folder, fallback_folder, stop, left)) {
        return out;
      }
      out.push_back(left);
    }
    if (stop && stop->stopped()) return out;
    remove_orphans(kind);
  }
  remove_left_parts(folder, started);
  if (fallback_folder != folder) remove_left_parts(fallback_folder, started);
  return out;
}

}  // namespace recording
