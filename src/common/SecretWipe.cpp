#include "common/SecretWipe.h"

#include <string.h>

namespace SecretWipe {

namespace {

// Stores the compiler may not drop, though the buffer is freed right after.
void zero(void *data, size_t size) {
  explicit_bzero(data, size);
}

}  // namespace

void wipe(QByteArray &bytes) {
  // isDetached: the storage is this object's alone (not shared, not static).
  // The text and the room after it (an earlier, longer content may lie there).
  if (bytes.isDetached() && bytes.capacity() > 0)
    zero(bytes.data(), size_t(bytes.size() + bytes.data_ptr().freeSpaceAtEnd()));
  bytes = QByteArray();
}

void wipe(QString &text) {
  if (text.isDetached() && text.capacity() > 0)
    zero(text.data(), size_t(text.size() + text.data_ptr().freeSpaceAtEnd()) * sizeof(QChar));
  text = QString();
}

void wipe(std::optional<QString> &text) {
  if (text) wipe(*text);
  text.reset();
}

}  // namespace SecretWipe
