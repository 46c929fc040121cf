// tavol_video_helper: runs the video module's writers for the program, which
// talks to it through its standard input (video_helper_link.h). It holds at
// most one open video and ends when the program closes the link.
#include <QDataStream>
#include <QDir>
#include <QImage>
#include <csignal>
#include <exception>
#include <memory>
#include <unistd.h>

#include "app/core/loadable_module.h"
#include "app/core/recording/video_backend.h"
#include "app/core/recording/video_helper_link.h"

namespace {

using recording::helper::Op;

constexpr int kIn = 0;
// A helper started ahead of a recording that never came ends on its own.
constexpr int kIdleMs = 5 * 60 * 1000;

QString what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromLocal8Bit(ex.what());
  } catch (...) {
  }
  return QStringLiteral("Ошибка записи видео");
}

QByteArray answer(bool ok, const QString& text) {
  QByteArray out;
  QDataStream s(&out, QIODevice::WriteOnly);
  s << ok << text;
  return out;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // a file that may not grow fails its write instead
  // A Ctrl+C or a SIGTERM sent to the program's process group is the
  // program's to answer: it saves its recording through this helper, and the
  // helper ends when the program closes the link.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  QString error;
  auto* backend = static_cast<recording::VideoModule*>(
      LoadableModule::load(QDir(LoadableModule::directory()).filePath(QStringLiteral("tavol_video")), recording::kVideoBackendVersion, &error));
  {
    QByteArray ready;
    QDataStream s(&ready, QIODevice::WriteOnly);
    s << quint8(Op::Ready) << (backend != nullptr) << error;
    if (!recording::helper::send_message(kIn, ready)) _exit(1);
  }
  std::unique_ptr<recording::VideoSink> sink;
  QByteArray request;
  while (recording::helper::receive_message(kIn, &request, sink ? -1 : kIdleMs)) {
    QDataStream in(request);
    quint8 op = 0;
    in >> op;
    QByteArray reply;
    try {
      switch (Op(op)) {
        case Op::Open: {
          QString path;
          double fps = 0;
          qint32 w = 0, h = 0;
          in >> path >> fps >> w >> h;
          sink.reset();
          if (backend) sink = backend->open_video(path, fps, w, h);
          reply = answer(sink != nullptr, sink ? sink->codec_name() : error);
          break;
        }
        case Op::Write: {
          qint32 w = 0, h = 0, stride = 0;
          in >> w >> h >> stride;
          // The pixels follow, read where they lie in the request.
          const qint64 at = in.device()->pos();
          if (w <= 0 || h <= 0 || stride < qint64(w) * 3 || request.size() - at < qint64(stride) * h)
            throw std::runtime_error("short frame");
          if (!sink) throw std::runtime_error("no open video");
          sink->write(QImage(reinterpret_cast<const uchar*>(request.constData() + at), w, h, stride,
                             QImage::Format_RGB888));
          reply = answer(true, {});
          break;
        }
        case Op::Release:
          if (sink) sink->release();
          reply = answer(true, {});
          break;
        case Op::Remux: {
          QString input, output;
          double fps = 0;
          qint64 expected = 0;
          in >> input >> output >> fps >> expected;
          if (!backend) throw std::runtime_error(error.toStdString());
          const recording::RemuxResult r = backend->remux_with_rate(input, output, fps, expected);
          QDataStream s(&reply, QIODevice::WriteOnly);
          s << r.ok << qint64(r.packets) << r.input_bad << r.count_differs << r.error;
          break;
        }
        default:
          reply = answer(false, QStringLiteral("unknown request"));
      }
    } catch (...) {
      const QString why = what_of(std::current_exception());
      reply.clear();
      QDataStream s(&reply, QIODevice::WriteOnly);
      if (Op(op) == Op::Remux)
        s << false << qint64(0) << false << why;
      else
        s << false << why;
    }
    if (!recording::helper::send_message(kIn, reply)) break;
  }
  // The program has gone or closed the link: an unfinished video is closed.
  try {
    sink.reset();
  } catch (...) {
  }
  _exit(0);
}
