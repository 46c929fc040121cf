#include "app/core/screenshot_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <filesystem>
#include <memory>
#include <system_error>
#include <stdexcept>

namespace screenshot_file {
namespace {

constexpr int kCompressionLevel = 2;
constexpr int kMaxCounter = 100000;

// Anything at the path, a dangling link included.
bool path_taken(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// Creates the folder with its parents; a failure names the system's reason.
void make_folder(const QString& dir) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
  if (QFileInfo(dir).isDir()) return;
  const QString reason = error ? QString::fromLocal8Bit(error.message().c_str()) : QStringLiteral("not a folder");
  throw failure(QStringLiteral("cannot create the folder ") + QDir::toNativeSeparators(dir) + QStringLiteral(": ") +
                reason);
}

// Writes until everything is written or the system refuses: a short write
// (a disk filling up) is followed by one that fails with the reason.
bool write_all(QFile& file, const QByteArray& bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

QString stamp(const QDateTime& local_time) { return local_time.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")); }

QString file_name(const QString& stamp, int counter) {
  QString name = QStringLiteral("screenshot_") + stamp;
  if (counter > 0) name += QLatin1Char('_') + QString::number(counter);
  return name + QStringLiteral(".png");
}

int png_compression_level() { return kCompressionLevel; }

bool write_png(const QImage& picture, QIODevice* device) {
  QImageWriter writer(device, "png");
  // The writer's quality q maps to zlib level (100 - q) * 9 / 91.
  writer.setQuality(100 - (kCompressionLevel * 91 + 8) / 9);
  return writer.write(picture);
}

QString save_png_exclusive(const QImage& picture, const QString& dir, const QString& stamp,
                           const std::function<void(const QString&)>& before_create) {
  if (picture.isNull()) throw failure(QStringLiteral("no picture"));
  make_folder(dir);
  // Encoded first, so that a failed write leaves the system's reason behind.
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !write_png(picture, &buffer))
      throw failure(QStringLiteral("cannot encode the picture as PNG"));
  }

  QString path;
  std::unique_ptr<QFile> file;
  for (int counter = 0; !file; ++counter) {
    if (counter > kMaxCounter) throw failure(QStringLiteral("no free file name"));
    path = QDir(dir).filePath(file_name(stamp, counter));
    if (path_taken(path)) continue;
    if (before_create) before_create(path);
    auto candidate = std::make_unique<QFile>(path);
    if (candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      file = std::move(candidate);
    } else if (!path_taken(path)) {
      throw failure(candidate->errorString());
    }
  }

  const bool written = write_all(*file, encoded) && file->flush();
  const QString error = file->error() != QFileDevice::NoError ? file->errorString() : QStringLiteral("write failed");
  file->close();
  if (!written || file->error() != QFileDevice::NoError) {
    file->remove();  // no half-written picture under the name
    throw failure(error);
  }
  return path;
}

}  // namespace screenshot_file
