/*
 * Lets a thread send a named command to the tunnel and block until the text answer arrives.
 * Request takes a slot, Call marks it waiting, posts the command and sleeps, and Reply, TimerProc
 * or AbortAll ends the sleep through WakeLocked with a result code. Request then checks the
 * answer, reads the wanted fields and gives the slot back. SetTunnel must come before the first
 * command, which otherwise fails with -1.
 */
#include "tunnel/service/CPGTunnelHttpCall.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tunnel/service/CPGTunnel.h"

namespace {

// The longest AbortAll waits for callers to hand their slots back; clean-up then goes on even if
// some are still held.
constexpr auto kAbortWait = std::chrono::milliseconds(12000);
// The bits of a call handle that carry the slot table's handle: slot index
// (12 bits, far more than kSlots) and cookie.
constexpr unsigned kTableBits = 0x0FFFFFFFu;

}  // namespace

int CPGTunnelHttpCall::Initialize(unsigned, unsigned, const PGAddr &) {
  std::lock_guard lock(m_mutex);
  if (m_slots.Size() != kSlots) {
    if (!m_slots.Init(kSlots)) return 0;
  } else {
    // Again after a clean-up: the slots stay in place (a caller that outlived
    // the abort wait may still hold one); every slot is free again.
    for (unsigned h = m_slots.Next(0); h; h = m_slots.Next(h)) m_slots.Free(h);
  }
  // Take every slot to clear it, then hand them back in index order, the
  // order they are handed out in.
  unsigned handles[kSlots];
  for (unsigned &h : handles) {
    h = m_slots.Alloc();
    Slot &s = *m_slots.Get(h);
    s.state = State::Idle;
    s.timed = s.signalled = false;
    s.reply.clear();
    s.result = 0;
  }
  for (unsigned i = 0; i < kSlots; ++i) m_slots.Free(m_slots.HandleAt(i));
  m_initialised = true;
  return 1;
}

// The flag falls first, so SlotAlloc gives out no more slots while AbortAll waits for the used
// ones. A second call returns at once.
void CPGTunnelHttpCall::Clean() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_initialised) return;
    m_initialised = false;
  }
  AbortAll();
}

bool CPGTunnelHttpCall::IsInitialised() {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

// The caller holds m_mutex. signalled stays set until Call reads it, so a wake that comes before
// the caller sleeps is not lost.
void CPGTunnelHttpCall::WakeLocked(Slot &slot, State state, int result) {
  slot.timed = false;
  slot.state = state;
  slot.result = result;
  slot.signalled = true;
  slot.wake.notify_all();
}

CPGTunnelHttpCall::Slot *CPGTunnelHttpCall::UsedLocked(unsigned index) {
  return m_slots.Get(m_slots.HandleAt(index));
}

// Gives 0 when the handle is not of this channel or its call no longer waits, so the first of
// reply, time-out and abort wins. A status other than 200 ends the call with -1, though the body
// is still handed over.
int CPGTunnelHttpCall::Reply(unsigned handle, unsigned status, const char *, const char *body, unsigned len) {
  if ((handle & ~kTableBits) != kPGHttpCallBase) return 0;
  std::lock_guard lock(m_mutex);
  Slot *s = m_slots.Get(handle & kTableBits);
  if (!s || s->state != State::Waiting) return 0;
  s->reply.assign(body ? body : "", body ? len : 0);
  WakeLocked(*s, State::Replied, status == 200 ? 0 : -1);
  return 1;
}

void CPGTunnelHttpCall::TimerProc() {
  std::lock_guard lock(m_mutex);
  for (unsigned h = m_slots.Next(0); h; h = m_slots.Next(h)) {
    Slot &s = *m_slots.Get(h);
    if (!s.timed || s.state != State::Waiting) continue;
    if (++s.tickCount >= s.tickLimit) WakeLocked(s, State::TimedOut, -12);
  }
}

void CPGTunnelHttpCall::AbortAll() {
  std::unique_lock lock(m_mutex);
  for (unsigned h = m_slots.Next(0); h; h = m_slots.Next(h)) {
    Slot &s = *m_slots.Get(h);
    if (s.state == State::Waiting) WakeLocked(s, State::Aborted, -6);
  }
  // The wait releases the mutex, which the woken callers need to read their result and run
  // SlotFree.
  m_freed.wait_for(lock, kAbortWait, [this] { return m_slots.UsedCount() == 0; });
}

// Returns the slot's index, not its handle. kNoSlot means not initialised or all slots taken;
// Request tells the two apart.
unsigned CPGTunnelHttpCall::SlotAlloc() {
  std::lock_guard lock(m_mutex);
  if (!m_initialised) return kNoSlot;
  const unsigned h = m_slots.Alloc();
  if (!h) return kNoSlot;
  m_slots.Get(h)->state = State::Idle;
  return pgHandleIndex(h);
}

void CPGTunnelHttpCall::SlotFree(unsigned slot) {
  std::lock_guard lock(m_mutex);
  if (Slot *s = UsedLocked(slot)) {
    s->state = State::Idle;
    s->timed = false;
    m_slots.Free(m_slots.HandleAt(slot));
  }
  m_freed.notify_all();
}

int CPGTunnelHttpCall::Call(unsigned slot, const char *name, const std::string &param, unsigned timeoutMs,
                            std::string &reply) {
  unsigned handle;
  {
    std::lock_guard lock(m_mutex);
    Slot *s = UsedLocked(slot);
    if (!s || s->state != State::Idle) return -6;
    s->timed = timeoutMs > 0;
    // Rounded up to whole ticks: 250 ms gives (250 + 99) / 100 = 3, so the third tick ends the
    // call.
    s->tickLimit = (timeoutMs + kTickMs - 1) / kTickMs;
    s->tickCount = 0;
    s->signalled = false;
    // Set before posting, because the tunnel's thread may reply before HttpRequest returns.
    s->state = State::Waiting;
    handle = kPGHttpCallBase + m_slots.HandleAt(slot);
  }
  if (!m_tunnel || !m_tunnel->HttpRequest(handle, name, param.c_str())) {
    std::lock_guard lock(m_mutex);
    Slot &s = *UsedLocked(slot);
    s.timed = false;
    s.state = State::Idle;
    return -1;
  }
  std::unique_lock lock(m_mutex);
  // The slot stays handed to this caller (only SlotFree gives it back), and
  // the table keeps it in place.
  Slot &s = *UsedLocked(slot);
  s.wake.wait(lock, [&] { return s.signalled; });
  s.signalled = false;
  const State noted = s.state;
  reply = std::move(s.reply);
  s.reply.clear();
  const int result = s.result;
  s.result = 0;
  s.state = State::Idle;
  lock.unlock();
  // The tunnel may still be working on a timed-out command; it is told with the mutex released.
  if (noted == State::TimedOut) m_tunnel->HttpAbort(handle);
  return result;
}

int CPGTunnelHttpCall::Request(const char *name, const std::string &param, unsigned timeoutMs,
                               bool withResult, std::initializer_list<const char *> fields,
                               std::vector<std::string> &values) {
  values.clear();
  const unsigned slot = SlotAlloc();
  if (slot == kNoSlot) return IsInitialised() ? -14 : -6;
  std::string reply;
  int result = Call(slot, name, param, timeoutMs, reply);
  if (result == 0) {
    const size_t colon = reply.find(':');
    // The answer must open with the command's own name: for "Start", "Start:{...}" passes and
    // "Stop:{...}" gives -1.
    if (colon == std::string::npos || reply.compare(0, colon, name) != 0 || std::strlen(name) != colon) {
      result = -1;
    }
  }
  if (result == 0 && withResult) {
    std::string text;
    if (!JsonGet(reply, "result", text) || text.empty()) {
      result = -1;
    } else if (const long n = std::strtol(text.c_str(), nullptr, 10); n != 0) {
      // A non-zero result is returned negated: "5" gives -5.
      result = static_cast<int>(-n);
    }
  }
  for (const char *field : fields) {
    if (result != 0) break;
    std::string value;
    if (!JsonGet(reply, field, value)) {
      result = -1;
      break;
    }
    values.push_back(std::move(value));
  }
  SlotFree(slot);
  return result;
}

std::string CPGTunnelHttpCall::UrlEncode(const char *text) {
  static const char *kHex = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, so a byte of 128 or more gives a valid index into kHex: 0xE4 becomes %E4.
  // Null encodes as empty text.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; ++p) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Walks the object byte by byte. For {"a":"1","b":"2"} and key b, the pair a ends in Skip, the
// comma starts the next key, and the value 2 is returned.
bool CPGTunnelHttpCall::JsonGet(const std::string &reply, const char *key, std::string &value) {
  const size_t open = reply.find('{');
  if (open == std::string::npos) return false;
  enum class St { Key, InKey, Colon, Value, InValue, Skip } st = St::Key;
  std::string k, v;
  for (size_t i = open + 1; i < reply.size(); ++i) {
    const char c = reply[i];
    const bool escaped = reply[i - 1] == '\\';
    switch (st) {
      case St::Key:
        if (c == '}') return false;
        if (c == '"' && !escaped) st = St::InKey, k.clear();
        break;
      case St::InKey:
        if (c == '"' && !escaped)
          st = St::Colon;
        else
          k += c;
        break;
      case St::Colon:
        if (c == ':') st = St::Value;
        break;
      case St::Value:
        if (c == '"' && !escaped) st = St::InValue, v.clear();
        break;
      case St::InValue:
        if (c == '"' && !escaped) {
          if (k == key) {
            value.clear();
            for (size_t j = 0; j < v.size(); ++j) {
              // Other escapes, such as \n, keep both characters.
              if (v[j] == '\\' && j + 1 < v.size() && (v[j + 1] == '"' || v[j + 1] == '\\')) ++j;
              value += v[j];
            }
            return true;
          }
          st = St::Skip;
        } else {
          v += c;
        }
        break;
      case St::Skip:
        if (c == ',') st = St::Key;
        if (c == '}') return false;
        break;
    }
  }
  return false;
}
