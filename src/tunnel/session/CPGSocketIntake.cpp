// The batch receive queue (see CPGSocketIntake.h).

#include "CPGSocketIntake.h"

#include <cstring>

// Moves a fixed set of entries in a circle: Hold takes one from the free list, fills it and queues
// it, and Take hands the queue out and returns the entries; m_area owns them, so Clear empties the
// pointer lists first.
void CPGSocketIntake::Init(uint32_t count) {
  std::lock_guard intake(m_lock);
  for (uint32_t i = 0; i < count; ++i) {
    m_area.push_back(std::make_unique<PGSocketBatchEntry>());
    m_free.push_back(m_area.back().get());
  }
  m_size = uint32_t(m_area.size());
}

void CPGSocketIntake::Clear() {
  std::lock_guard intake(m_lock);
  m_free.clear();
  m_pending.clear();
  m_taking.clear();
  m_area.clear();
  m_burst = false;
  m_size = 0;
}

void CPGSocketIntake::Burst(bool open) {
  std::lock_guard intake(m_lock);
  m_burst = open;
}

PGIntakeHold CPGSocketIntake::Hold(const PGAddr &src, const PGSocketBuf &buf, uint32_t sockId,
                                   uint32_t path) {
  std::lock_guard intake(m_lock);
  const uint8_t *dg = buf.pData + buf.uOffset;
  bool held = false;
  const bool room = !m_free.empty();
  if (room) {
    PGSocketBatchEntry *e = m_free.back();
    m_free.pop_back();
    std::memcpy(e->data + buf.uOffset, dg, buf.uLength);
    e->offset = buf.uOffset;
    e->length = buf.uLength;
    e->sockId = sockId;
    e->path = path;
    e->from = src;
    m_pending.push_back(e);
    // The entry just used has left m_free, so filling the last one yields Take although it is
    // queued. Outside a burst, a dg[2] of 0x04 is held, while 0x20 or 0x01 is taken at once.
    held = !m_free.empty() && dg[1] == 5 && sockId != 0 && buf.uLength >= 3 && (m_burst || !(dg[2] & 0x21));
  }
  if (held) {
    m_assist->fetch_or(m_holding);
    return PGIntakeHold::Held;
  }
  m_assist->fetch_and(~m_holding);
  return room ? PGIntakeHold::Take : PGIntakeHold::Dropped;
}
