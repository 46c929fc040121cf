#include "app/core/recording/remux.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <memory>

namespace recording {
namespace {

QString av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof(buf));
  return QString::fromUtf8(buf);
}

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct OutputCloser {
  void operator()(AVFormatContext* ctx) const {
    if (!ctx) return;
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

RemuxResult fail(const QString& what, int err) {
  RemuxResult r;
  r.error = err ? what + QStringLiteral(": ") + av_text(err) : what;
  return r;
}

// Whether the file's bytes can all be read (its first 16 MiB: the header
// lies there), so that a short read came from its contents.
bool reads_whole(const QByteArray& path) {
  QFile f(QString::fromUtf8(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  char buf[64 * 1024];
  for (qint64 total = 0; total < 16 * 1024 * 1024;) {
    const qint64 n = f.read(buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0) return true;
    total += n;
  }
  return true;
}

// Whether reading `path` failed with `err` because of the file's contents
// (0: a fault found by this code, such as a missing stream). Only where the
// file may be cut short (its writer did not complete it) is an I/O error put
// down to the file: the reader tells a short read within an element so. It
// is told apart from the disk's own by the reader's file having reported no
// error and by reading the file again. Anything else (no memory, no file
// handles, the disk failing, no access) may pass.
bool file_at_fault(int err, const AVFormatContext* in, const QByteArray& path, bool cut_short_ok) {
  if (err == AVERROR(EIO)) return cut_short_ok && (!in || !in->pb || in->pb->error == 0) && reads_whole(path);
  return err == 0 || err == AVERROR_INVALIDDATA || err == AVERROR_EOF || err == AVERROR_STREAM_NOT_FOUND ||
         err == AVERROR_DEMUXER_NOT_FOUND || err == AVERROR_DECODER_NOT_FOUND;
}

// A failure to open the input; it is the file's own when `at_fault`.
RemuxResult fail_input(const QString& what, int err, bool at_fault) {
  RemuxResult r = fail(what, err);
  r.input_bad = at_fault;
  return r;
}

// The video stream's packets in order, read one ahead. Where the file may be
// cut short, a last packet that runs to the file's very end is dropped: the
// reader cuts a packet short where the file ends, as a writer killed while
// writing it leaves it.
class VideoPackets {
 public:
  VideoPackets(AVFormatContext* in, int video, bool cut_short_ok)
      : in_(in), video_(video), cut_short_ok_(cut_short_ok), ahead_(av_packet_alloc()) {}

  bool ok() const { return ahead_ != nullptr; }

  // The next packet into `pkt` (0), else the error that ended the reading.
  int next(AVPacket* pkt) {
    if (!primed_) {
      primed_ = true;
      err_ = read(ahead_.get());
    }
    if (err_ < 0) return err_;
    av_packet_move_ref(pkt, ahead_.get());
    err_ = read(ahead_.get());
    if (err_ < 0 && cut_short_ok_ && runs_to_the_end(pkt)) {
      av_packet_unref(pkt);
      return err_;
    }
    return 0;
  }

 private:
  int read(AVPacket* pkt) {
    int err;
    while ((err = av_read_frame(in_, pkt)) >= 0 && pkt->stream_index != video_) av_packet_unref(pkt);
    return err;
  }

  bool runs_to_the_end(const AVPacket* pkt) const {
    const int64_t size = in_->pb ? avio_size(in_->pb) : -1;
    return pkt->pos >= 0 && size > 0 && pkt->pos + pkt->size >= size;
  }

  AVFormatContext* in_;
  int video_;
  bool cut_short_ok_;
  std::unique_ptr<AVPacket, PacketFreer> ahead_;
  bool primed_ = false;
  int err_ = 0;
};

}  // namespace

RemuxResult remux_with_rate(const QString& input, const QString& output, double fps, int64_t expected_packets) {
  if (!(fps > 0)) return fail(QStringLiteral("Неверная частота кадров"), 0);
  const bool cut_short_ok = expected_packets < 0;
  const QByteArray in_path = input.toUtf8();
  const QByteArray out_path = output.toUtf8();

  AVFormatContext* raw_in = nullptr;
  int err = avformat_open_input(&raw_in, in_path.constData(), nullptr, nullptr);
  if (err < 0)
    return fail_input(QStringLiteral("Не удалось открыть закодированное видео"), err,
                      file_at_fault(err, nullptr, in_path, cut_short_ok));
  std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
  if ((err = avformat_find_stream_info(in.get(), nullptr)) < 0)
    return fail_input(QStringLiteral("Не удалось прочитать закодированное видео"), err,
                      file_at_fault(err, in.get(), in_path, cut_short_ok));
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return fail_input(QStringLiteral("В закодированном видео нет видеопотока"), 0, true);

  AVFormatContext* raw_out = nullptr;
  err = avformat_alloc_output_context2(&raw_out, nullptr, "mp4", out_path.constData());
  if (err < 0 || !raw_out) return fail(QStringLiteral("Не удалось создать видеофайл"), err);
  std::unique_ptr<AVFormatContext, OutputCloser> out(raw_out);
  AVStream* src = in->streams[video];
  AVStream* dst = avformat_new_stream(out.get(), nullptr);
  if (!dst) return fail(QStringLiteral("Не удалось создать видеопоток"), 0);
  if ((err = avcodec_parameters_copy(dst->codecpar, src->codecpar)) < 0)
    return fail(QStringLiteral("Не удалось скопировать параметры видео"), err);
  dst->codecpar->codec_tag = 0;
  // The rate as a fraction num/den: at a time base of 1/num every frame
  // lasts exactly den ticks, so the timestamps lie on the rate's own grid and
  // whoever reads them at that rate finds one frame per step.
  const AVRational rate = av_d2q(fps, 100000);
  if (rate.num <= 0 || rate.den <= 0) return fail(QStringLiteral("Неверная частота кадров"), 0);
  const AVRational tick{1, rate.num};
  dst->time_base = tick;
  dst->avg_frame_rate = rate;
  dst->r_frame_rate = rate;

  if ((err = avio_open(&out->pb, out_path.constData(), AVIO_FLAG_WRITE)) < 0)
    return fail(QStringLiteral("Не удалось открыть файл для записи"), err);
  if ((err = avformat_write_header(out.get(), nullptr)) < 0)
    return fail(QStringLiteral("Не удалось записать заголовок видео"), err);

  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  VideoPackets packets(in.get(), video, cut_short_ok);
  if (!pkt || !packets.ok()) return fail(QStringLiteral("Недостаточно памяти"), 0);
  int64_t index = 0;
  int64_t last_dts = AV_NOPTS_VALUE;
  while ((err = packets.next(pkt.get())) >= 0) {
    // Packets come in capture order without reordering (no B-frames).
    pkt->pts = pkt->dts = index * rate.den;
    pkt->duration = rate.den;
    pkt->stream_index = 0;
    pkt->pos = -1;
    // The muxer may have chosen a finer time base; each frame still comes later.
    av_packet_rescale_ts(pkt.get(), tick, dst->time_base);
    if (last_dts != AV_NOPTS_VALUE && pkt->dts <= last_dts) pkt->pts = pkt->dts = last_dts + 1;
    last_dts = pkt->dts;
    err = av_interleaved_write_frame(out.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (err < 0) return fail(QStringLiteral("Ошибка записи видеофайла"), err);
    ++index;
  }
  // A file cut short ends where it can be read.
  const bool at_fault = file_at_fault(err, in.get(), in_path, cut_short_ok);
  if (err != AVERROR_EOF && !(cut_short_ok && index > 0 && at_fault))
    // A file of which frames were read is never the file's fault: it is kept.
    return fail_input(QStringLiteral("Ошибка чтения закодированного видео"), err, index == 0 && at_fault);
  if (cut_short_ok && index == 0) return fail_input(QStringLiteral("В видео нет кадров"), 0, true);
  if (!cut_short_ok && index != expected_packets) {
    RemuxResult r = fail(QStringLiteral("Закодировано кадров: %1 из %2").arg(index).arg(expected_packets), 0);
    r.count_differs = true;
    return r;
  }
  if ((err = av_write_trailer(out.get())) < 0) return fail(QStringLiteral("Не удалось завершить видеофайл"), err);
  if ((err = avio_closep(&out->pb)) < 0) return fail(QStringLiteral("Не удалось закрыть видеофайл"), err);
  RemuxResult r;
  r.ok = true;
  r.packets = index;
  return r;
}

}  // namespace recording
