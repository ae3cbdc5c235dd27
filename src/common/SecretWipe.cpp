#include "common/SecretWipe.h"

#include <string.h>

namespace SecretWipe {

namespace {

// Stores the compiler may not drop, though the buffer is freed right after.
void zero(void *data, size_t size) {
  explicit_bzero(data, size);
}

}  // namespace

// The whole allocation: the text and the room before and after it (an
// earlier, longer content may lie on either side: a text trimmed from its
// front keeps its old first bytes there).
template <typename Text>
void zeroAllocation(Text &text) {
  // isDetached: the storage is this object's alone (not shared, not static).
  if (!text.isDetached() || text.capacity() <= 0) return;
  auto *begin = text.data() - text.data_ptr().freeSpaceAtBegin();
  const qsizetype units = text.data_ptr().freeSpaceAtBegin() + text.size() + text.data_ptr().freeSpaceAtEnd();
  zero(begin, size_t(units) * sizeof(*begin));
}

void wipe(QByteArray &bytes) {
  zeroAllocation(bytes);
  bytes = QByteArray();
}

void wipe(QString &text) {
  zeroAllocation(text);
  text = QString();
}

void wipe(std::optional<QString> &text) {
  if (text) wipe(*text);
  text.reset();
}

}  // namespace SecretWipe
