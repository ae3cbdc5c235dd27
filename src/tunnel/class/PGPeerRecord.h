#pragma once
// Fields of the binary records the peer class hands the application (the
// replies and requests of an object in binary mode): words in host order,
// texts in fixed fields the caller zero-filled. The wire's big-endian fields
// are in PGPeerBytes.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pgpeer {

// A host-order word of a binary record.
inline void putWord(void *at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}

inline uint32_t getWord(const void *at) {
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A text into a fixed field of room bytes, cut to leave its closing zero.
inline void putText(void *field, std::size_t room, std::string_view text) {
  if (room) std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

inline void putText(void *field, std::size_t room, const char *text) {
  if (text && room) putText(field, room, std::string_view(text, strnlen(text, room - 1)));
}

// A text that must fit whole with its zero: false, and nothing written,
// when it does not.
inline bool putTextWhole(void *field, std::size_t room, const char *text) {
  const std::size_t n = text ? std::strlen(text) : 0;
  if (n >= room) return false;
  if (n) std::memcpy(field, text, n);
  return true;
}

}  // namespace pgpeer
