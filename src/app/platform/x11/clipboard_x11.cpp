#include "app/platform/x11/clipboard_x11.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

namespace platform::x11 {

bool desktop_clipboard_available() { return qGuiApp != nullptr && QGuiApplication::clipboard() != nullptr; }

bool set_desktop_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error) {
  if (!desktop_clipboard_available()) {
    error = "no desktop clipboard";
    return false;
  }
  if (dib.size() < 40) {
    error = "not a bitmap";
    return false;
  }
  // The toolkit reads BMP files: the block with the 14-byte file header before it.
  QByteArray file(14, '\0');
  file[0] = 'B';
  file[1] = 'M';
  qToLittleEndian<quint32>(static_cast<quint32>(14 + dib.size()), file.data() + 2);
  // Rows follow the header at once (24-bit bitmaps have no palette).
  qToLittleEndian<quint32>(14 + qFromLittleEndian<quint32>(dib.data()), file.data() + 10);
  file.append(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
  const QImage image = QImage::fromData(file, "BMP");
  if (image.isNull()) {
    error = "the bitmap cannot be decoded";
    return false;
  }
  QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
  return true;
}

}  // namespace platform::x11
