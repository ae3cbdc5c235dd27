#pragma once
// Zeroes buffers that held a secret (a password, a token, a serialized
// session record, a request body with a session) before they are freed, so
// the secret does not linger in freed memory after a sign-out.
//
// Qt's containers share their storage between copies. A buffer is zeroed
// only when this object is its only owner: another owner (the record in
// memory, a copy a caller keeps) still needs it, and zeroes it in turn where
// it is the last. Either way the object is empty afterwards.
//
// Threading: any thread; the object must not be used by another one meanwhile.

#include <QByteArray>
#include <QString>

#include <optional>

namespace SecretWipe {

void wipe(QByteArray &bytes);
void wipe(QString &text);
void wipe(std::optional<QString> &text);

// Wipes the buffer it watches when it goes out of scope.
template <typename T>
class Guard {
 public:
  explicit Guard(T &buffer) : m_buffer(buffer) {}
  ~Guard() { wipe(m_buffer); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  T &m_buffer;
};

}  // namespace SecretWipe
