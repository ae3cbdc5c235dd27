/*
 * Implements a bounded message queue and a bounded list of waiting requests, each object locking
 * its own mutex in every method. Post and Wake set a flag that Wait consumes, and Take removes
 * messages without waiting. The reply list is searched from its front, so among equal records the
 * oldest goes first.
 */
#include "tunnel/service/PGTunnelMsg.h"

#include <algorithm>

int PGTunnelMsgQueue::Post(PGTunnelMsg msg) {
  std::lock_guard lock(m_mutex);
  // A full queue refuses the new message and keeps the older ones; the caller learns of it only
  // from the 0.
  if (m_queue.size() >= kPGTunnelMsgQueueMax) return 0;
  m_queue.push_back(std::move(msg));
  m_signalled = true;
  m_cond.notify_one();
  return 1;
}

bool PGTunnelMsgQueue::Take(PGTunnelMsg &out) {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return false;
  out = std::move(m_queue.front());
  m_queue.pop_front();
  return true;
}

void PGTunnelMsgQueue::Wait() {
  std::unique_lock lock(m_mutex);
  // Messages still queued end the wait at once, and the flag covers Wake, which queues nothing.
  // The flag may also outlast a message already taken, so Take can find the queue empty
  // afterwards.
  m_cond.wait(lock, [this] { return m_signalled || !m_queue.empty(); });
  m_signalled = false;
}

void PGTunnelMsgQueue::Wake() {
  std::lock_guard lock(m_mutex);
  m_signalled = true;
  m_cond.notify_all();
}

void PGTunnelMsgQueue::DropForRestart() {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_queue,
                [](const PGTunnelMsg &m) { return m.kind != kPGMsgCommand && m.kind != kPGMsgCommandDrop; });
}

void PGTunnelMsgQueue::Clear() {
  std::lock_guard lock(m_mutex);
  m_queue.clear();
}

size_t PGTunnelMsgQueue::Size() {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

int PGTunnelReplyWaitList::Add(unsigned handle, unsigned command, unsigned value) {
  std::lock_guard lock(m_mutex);
  if (m_list.size() >= kPGTunnelReplyWaitMax) return 0;
  m_list.push_back({handle, command, value});
  return 1;
}

bool PGTunnelReplyWaitList::Drop(unsigned handle) {
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto &r) { return r.handle == handle; });
  if (it == m_list.end()) return false;
  m_list.erase(it);
  return true;
}

bool PGTunnelReplyWaitList::TakeHandle(unsigned handle, PGTunnelReplyWait &out) {
  std::lock_guard lock(m_mutex);
  auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto &r) { return r.handle == handle; });
  if (it == m_list.end()) return false;
  out = *it;
  m_list.erase(it);
  return true;
}

bool PGTunnelReplyWaitList::TakeCommand(unsigned command, PGTunnelReplyWait &out) {
  std::lock_guard lock(m_mutex);
  // Takes one record per call; a caller with an answer for all of them repeats until false.
  auto it = std::find_if(m_list.begin(), m_list.end(), [&](const auto &r) { return r.command == command; });
  if (it == m_list.end()) return false;
  out = *it;
  m_list.erase(it);
  return true;
}

void PGTunnelReplyWaitList::Clear() {
  std::lock_guard lock(m_mutex);
  m_list.clear();
}

size_t PGTunnelReplyWaitList::Size() {
  std::lock_guard lock(m_mutex);
  return m_list.size();
}
