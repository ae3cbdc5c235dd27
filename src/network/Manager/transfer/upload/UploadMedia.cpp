#include "network/Manager/transfer/upload/UploadMedia.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

namespace UploadMedia {

namespace {

// No real file needs more boxes than this at one level; a corrupt one that
// chains tiny boxes stops here.
constexpr int kMaxBoxes = 4096;

struct Box {
  QByteArray type;
  qint64 start = 0;  // of its contents
  qint64 end = 0;    // one past its last byte
};

// Reads the box header at pos inside [pos, limit); false when there is none.
bool readBox(QIODevice &file, qint64 pos, qint64 limit, Box &box) {
  if (limit - pos < 8 || !file.seek(pos)) return false;
  const QByteArray head = file.read(8);
  if (head.size() != 8) return false;
  quint64 size = qFromBigEndian<quint32>(head.constData());
  box.type = head.mid(4, 4);
  qint64 headerSize = 8;
  if (size == 1) {
    const QByteArray large = file.read(8);
    if (large.size() != 8) return false;
    size = qFromBigEndian<quint64>(large.constData());
    headerSize = 16;
  } else if (size == 0) {
    size = quint64(limit - pos);
  }
  if (size < quint64(headerSize) || size > quint64(limit - pos)) return false;
  box.start = pos + headerSize;
  box.end = pos + qint64(size);
  return true;
}

bool findBox(QIODevice &file, qint64 from, qint64 limit, const QByteArray &type, Box &found) {
  qint64 pos = from;
  for (int i = 0; i < kMaxBoxes && pos < limit; ++i) {
    Box box;
    if (!readBox(file, pos, limit, box)) return false;
    if (box.type == type) {
      found = box;
      return true;
    }
    pos = box.end;
  }
  return false;
}

}  // namespace

qint64 videoDurationSeconds(QIODevice &file) {
  if (!file.isOpen() || file.isSequential()) return 0;
  Box moov;
  Box mvhd;
  if (!findBox(file, 0, file.size(), "moov", moov) || !findBox(file, moov.start, moov.end, "mvhd", mvhd))
    return 0;
  if (!file.seek(mvhd.start)) return 0;
  const QByteArray header = file.read(std::min<qint64>(mvhd.end - mvhd.start, 32));
  if (header.size() < 4) return 0;
  const int version = quint8(header.at(0));
  quint64 timescale = 0;
  quint64 duration = 0;
  if (version == 1 && header.size() >= 32) {
    timescale = qFromBigEndian<quint32>(header.constData() + 20);
    duration = qFromBigEndian<quint64>(header.constData() + 24);
  } else if (version == 0 && header.size() >= 20) {
    timescale = qFromBigEndian<quint32>(header.constData() + 12);
    duration = qFromBigEndian<quint32>(header.constData() + 16);
  }
  if (timescale < 1) return 0;
  // A version-1 duration is 64 bits unsigned: anything past the bound (all
  // ones is the usual "unknown") is no length a video has.
  const quint64 seconds = duration / timescale;
  if (seconds > quint64(kMaxVideoDurationSeconds)) return 0;
  return qint64(seconds);
}

qint64 videoDurationSeconds(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return videoDurationSeconds(file);
}

QByteArray thumbnailJpeg(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxThumbnailSourceBytes) return {};
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) return {};
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kThumbnailQuality);
  if (!writer.write(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image)) return {};
  return jpeg;
}

}  // namespace UploadMedia
