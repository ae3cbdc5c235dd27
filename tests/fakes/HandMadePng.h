#pragma once
// PNG files written byte by byte, for pictures no encoder is asked to make:
// a header that announces millions of pixels in a few kilobytes.
//
// Layout: the 8-byte signature, then chunks, each its body's length (4
// bytes, big-endian), its 4-letter type, the body, and the CRC-32 of type
// and body (4 bytes, big-endian). IHDR's body: width and height (4 bytes
// each, big-endian), bit depth, colour type, compression (0: deflate),
// filter (0), interlace (0). IDAT: the rows, each a filter byte and its
// pixels, deflated (zlib stream); IEND: empty.

#include <QByteArray>
#include <QtEndian>

namespace testkit {

// The CRC-32 a PNG chunk ends with (the polynomial of zlib's crc32).
inline quint32 pngCrc32(const QByteArray &data) {
  quint32 crc = 0xffffffffu;
  for (const char byte : data) {
    crc ^= static_cast<quint8>(byte);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline QByteArray pngChunk(const char *type, const QByteArray &body) {
  QByteArray out(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
  const QByteArray typed = QByteArray(type) + body;
  QByteArray crc(4, '\0');
  qToBigEndian<quint32>(pngCrc32(typed), crc.data());
  return out + typed + crc;
}

// A PNG announcing width x height pixels of the given bit depth and colour
// type, whose data are rows (filter bytes included, not yet deflated): all
// of the picture's rows make it valid, fewer make one that fails part-way.
inline QByteArray handMadePng(quint32 width, quint32 height, quint8 depth, quint8 colour,
                              const QByteArray &rows) {
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(width, header.data());
  qToBigEndian<quint32>(height, header.data() + 4);
  header[8] = static_cast<char>(depth);
  header[9] = static_cast<char>(colour);
  const QByteArray zlib = qCompress(rows, 9).mid(4);  // qCompress puts the length first
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) +
         pngChunk("IEND", {});
}

}  // namespace testkit
