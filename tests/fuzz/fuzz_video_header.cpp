// Feeds arbitrary bytes, as a video the user uploads (which anyone may have
// sent them), to the movie header reader: it must stay within the bytes, end
// after a bounded number of boxes, and answer a duration between 0 (unknown)
// and its bound, whatever the header's numbers.

#include "FuzzReply.h"

#include "network/Manager/transfer/upload/UploadMedia.h"

#include <QBuffer>

using fuzzreply::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  if (!buffer.open(QIODevice::ReadOnly)) return 0;
  const qint64 seconds = UploadMedia::videoDurationSeconds(buffer);
  check(seconds >= 0 && seconds <= UploadMedia::kMaxVideoDurationSeconds);
  return 0;
}
