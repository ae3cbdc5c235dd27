#pragma once
// What an upload learns of a picture or a video before it sends it, and the
// thumbnail it sends after a picture.
//
// Thread-safe; every function reads the file itself and may block on disk.

#include <QByteArray>
#include <QString>

class QIODevice;

namespace UploadMedia {

// The largest picture re-encoded as a thumbnail: a bigger (or misnamed) file
// would be decoded whole into memory.
inline constexpr qint64 kMaxThumbnailSourceBytes = 64ll * 1024 * 1024;
// The JPEG quality of thumbnails (the compression factor 0.4).
inline constexpr int kThumbnailQuality = 40;

// The longest duration taken from a movie header; a longer one is unknown.
inline constexpr qint64 kMaxVideoDurationSeconds = 365ll * 24 * 3600;

// The duration in whole seconds of an MP4 or QuickTime file, read from its
// movie header ("moov"/"mvhd"); 0 when the file has none, is of another
// kind, is malformed, or gives more than kMaxVideoDurationSeconds. Reads
// only box headers, boundedly.
qint64 videoDurationSeconds(const QString &path);
// The same from an open random-access device (0 for a sequential one); moves
// its position.
qint64 videoDurationSeconds(QIODevice &device);

// The picture at path re-encoded as JPEG at its full size; empty when it
// cannot be decoded or is larger than kMaxThumbnailSourceBytes.
QByteArray thumbnailJpeg(const QString &path);

}  // namespace UploadMedia
