#include "tunnel/service/CPGTunnelHttpCall.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "pgUtil.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr auto kAbortWait = std::chrono::milliseconds(12000);

unsigned handleOf(unsigned slot, uint16_t stamp) {
  return kPGHttpCallBase + (slot << 16) + stamp;
}

}  // namespace

int CPGTunnelHttpCall::Initialize(unsigned, unsigned, const PGAddr &) {
  std::lock_guard lock(m_mutex);
  m_free.clear();
  for (unsigned i = 0; i < kSlots; ++i) {
    Slot &s = m_slots[i];
    s.stamp = static_cast<uint16_t>(pgRandStamp(0));
    s.state = State::Idle;
    s.busy = s.timed = s.signalled = false;
    s.reply.clear();
    s.result = 0;
    m_free.push_back(i);
  }
  m_initialised = true;
  return 1;
}

void CPGTunnelHttpCall::Clean() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_initialised) return;
    m_initialised = false;
  }
  AbortAll();
  std::lock_guard lock(m_mutex);
  m_free.clear();
}

bool CPGTunnelHttpCall::IsInitialised() {
  std::lock_guard lock(m_mutex);
  return m_initialised;
}

void CPGTunnelHttpCall::WakeLocked(Slot &slot, State state, int result) {
  slot.timed = false;
  slot.state = state;
  slot.result = result;
  slot.signalled = true;
  slot.wake.notify_all();
}

int CPGTunnelHttpCall::Reply(unsigned handle, unsigned status, const char *, const char *body, unsigned len) {
  const unsigned index = (handle >> 16) & 0xFFF;
  std::lock_guard lock(m_mutex);
  if (index >= kSlots) return 0;
  Slot &s = m_slots[index];
  if (s.stamp != (handle & 0xFFFF) || s.state != State::Waiting) return 0;
  s.reply.assign(body ? body : "", body ? len : 0);
  WakeLocked(s, State::Replied, status == 200 ? 0 : -1);
  return 1;
}

void CPGTunnelHttpCall::TimerProc() {
  std::lock_guard lock(m_mutex);
  for (Slot &s : m_slots) {
    if (!s.timed || s.state != State::Waiting) continue;
    if (++s.tickCount >= s.tickLimit) WakeLocked(s, State::TimedOut, -12);
  }
}

void CPGTunnelHttpCall::AbortAll() {
  std::unique_lock lock(m_mutex);
  for (Slot &s : m_slots) {
    if (s.busy && s.state == State::Waiting) WakeLocked(s, State::Aborted, -6);
  }
  m_freed.wait_for(lock, kAbortWait, [this] {
    for (const Slot &s : m_slots) {
      if (s.busy) return false;
    }
    return true;
  });
}

unsigned CPGTunnelHttpCall::SlotAlloc() {
  std::lock_guard lock(m_mutex);
  if (!m_initialised || m_free.empty()) return kNoSlot;
  const unsigned index = m_free.front();
  m_free.pop_front();
  Slot &s = m_slots[index];
  s.stamp = static_cast<uint16_t>(pgRandStamp(s.stamp));
  s.state = State::Idle;
  s.busy = true;
  return index;
}

void CPGTunnelHttpCall::SlotFree(unsigned slot) {
  std::lock_guard lock(m_mutex);
  if (slot >= kSlots) return;
  Slot &s = m_slots[slot];
  s.stamp = static_cast<uint16_t>(pgRandStamp(s.stamp));
  s.state = State::Idle;
  s.timed = false;
  if (s.busy) {
    s.busy = false;
    m_free.push_back(slot);
  }
  m_freed.notify_all();
}

int CPGTunnelHttpCall::Call(unsigned slot, const char *name, const std::string &param, unsigned timeoutMs,
                            std::string &reply) {
  uint16_t stamp;
  {
    std::lock_guard lock(m_mutex);
    if (slot >= kSlots || m_slots[slot].state != State::Idle) return -6;
    Slot &s = m_slots[slot];
    s.timed = timeoutMs > 0;
    s.tickLimit = (timeoutMs + kTickMs - 1) / kTickMs;
    s.tickCount = 0;
    s.signalled = false;
    s.state = State::Waiting;
    stamp = s.stamp;
  }
  const unsigned handle = handleOf(slot, stamp);
  if (!m_tunnel || !m_tunnel->HttpRequest(handle, name, param.c_str())) {
    std::lock_guard lock(m_mutex);
    m_slots[slot].timed = false;
    m_slots[slot].state = State::Idle;
    return -1;
  }
  std::unique_lock lock(m_mutex);
  Slot &s = m_slots[slot];
  s.wake.wait(lock, [&] { return s.signalled; });
  s.signalled = false;
  const State noted = s.state;
  reply = std::move(s.reply);
  s.reply.clear();
  const int result = s.result;
  s.result = 0;
  s.state = State::Idle;
  lock.unlock();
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
    if (colon == std::string::npos || reply.compare(0, colon, name) != 0 || std::strlen(name) != colon) {
      result = -1;
    }
  }
  if (result == 0 && withResult) {
    std::string text;
    if (!JsonGet(reply, "result", text) || text.empty()) {
      result = -1;
    } else if (const long n = std::strtol(text.c_str(), nullptr, 10); n != 0) {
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
