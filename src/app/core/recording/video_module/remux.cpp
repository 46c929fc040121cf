#include "app/core/recording/remux.h"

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

// Whether reading failed with `err` because of the file's contents (0: a
// fault found by this code, such as a missing stream). Anything else (no
// memory, no file handles, an I/O error, no access) may pass.
bool file_at_fault(int err) {
  return err == 0 || err == AVERROR_INVALIDDATA || err == AVERROR_EOF || err == AVERROR_STREAM_NOT_FOUND ||
         err == AVERROR_DEMUXER_NOT_FOUND || err == AVERROR_DECODER_NOT_FOUND;
}

// A failure of the input rather than of the output.
RemuxResult fail_input(const QString& what, int err) {
  RemuxResult r = fail(what, err);
  r.input_bad = file_at_fault(err);
  return r;
}

// The packet count against the one expected (any but none when negative).
RemuxResult check_count(int64_t packets, int64_t expected) {
  if (expected < 0 && packets == 0) return fail_input(QStringLiteral("В видео нет кадров"), 0);
  if (expected >= 0 && packets != expected)
    return fail(QStringLiteral("Закодировано кадров: %1 из %2").arg(packets).arg(expected), 0);
  return {};
}

RemuxResult read_through(AVFormatContext* in, int video, int64_t expected_packets) {
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  if (!pkt) return fail(QStringLiteral("Недостаточно памяти"), 0);
  int64_t count = 0;
  int err = 0;
  while ((err = av_read_frame(in, pkt.get())) >= 0) {
    if (pkt->stream_index == video) ++count;
    av_packet_unref(pkt.get());
  }
  if (err != AVERROR_EOF) return fail_input(QStringLiteral("Ошибка чтения закодированного видео"), err);
  if (RemuxResult bad = check_count(count, expected_packets); !bad.error.isEmpty()) return bad;
  RemuxResult r;
  r.ok = true;
  r.packets = count;
  return r;
}

}  // namespace

RemuxResult remux_with_rate(const QString& input, const QString& output, double fps, int64_t expected_packets) {
  if (!(fps > 0)) return fail(QStringLiteral("Неверная частота кадров"), 0);
  const QByteArray in_path = input.toUtf8();
  const QByteArray out_path = output.toUtf8();

  AVFormatContext* raw_in = nullptr;
  int err = avformat_open_input(&raw_in, in_path.constData(), nullptr, nullptr);
  if (err < 0) return fail_input(QStringLiteral("Не удалось открыть закодированное видео"), err);
  std::unique_ptr<AVFormatContext, InputCloser> in(raw_in);
  if ((err = avformat_find_stream_info(in.get(), nullptr)) < 0)
    return fail_input(QStringLiteral("Не удалось прочитать закодированное видео"), err);
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return fail_input(QStringLiteral("В закодированном видео нет видеопотока"), 0);
  if (output.isEmpty()) return read_through(in.get(), video, expected_packets);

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
  if (!pkt) return fail(QStringLiteral("Недостаточно памяти"), 0);
  int64_t index = 0;
  int64_t last_dts = AV_NOPTS_VALUE;
  while ((err = av_read_frame(in.get(), pkt.get())) >= 0) {
    if (pkt->stream_index != video) {
      av_packet_unref(pkt.get());
      continue;
    }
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
  if (err != AVERROR_EOF) return fail_input(QStringLiteral("Ошибка чтения закодированного видео"), err);
  if (const RemuxResult bad = check_count(index, expected_packets); !bad.error.isEmpty()) return bad;
  if ((err = av_write_trailer(out.get())) < 0) return fail(QStringLiteral("Не удалось завершить видеофайл"), err);
  if ((err = avio_closep(&out->pb)) < 0) return fail(QStringLiteral("Не удалось закрыть видеофайл"), err);
  RemuxResult r;
  r.ok = true;
  r.packets = index;
  return r;
}

}  // namespace recording
