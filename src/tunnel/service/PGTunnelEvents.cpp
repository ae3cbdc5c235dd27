/*
 * Queues events and push texts between the threads that produce them and the application. The
 * callback queue is drained by its own thread, which sleeps on a condition variable; the two
 * caches are polled and hand out their oldest entry first. Each object guards its queue with its
 * own mutex, and a full queue loses its oldest entry instead of blocking the producer.
 */
#include "tunnel/service/PGTunnelEvents.h"

#include "IPGNode.h"

namespace {

bool isPeerEvent(unsigned ev) {
  return ev >= 5 && ev <= 7;
}
bool isTunnelEvent(unsigned ev) {
  return ev == 10 || ev == 11;
}

// The caller must hold the queue's mutex. The whole queue is searched: a new 6 for "A" removes a
// queued 5 for "A" but leaves a 10 for "A" and a 5 for "B".
void supersede(std::deque<PGTunnelEvent> &queue, unsigned event, const std::string &match) {
  std::erase_if(queue, [&](const PGTunnelEvent &e) {
    return pgTunnelEventSupersedes(event, e.event) && e.match == match;
  });
}

}  // namespace

bool pgTunnelEventSupersedes(unsigned ev, unsigned old) {
  return (isPeerEvent(ev) && isPeerEvent(old)) || (isTunnelEvent(ev) && isTunnelEvent(old));
}

int CPGTunnelCallback::Start(PGTunnelEventFn callback) {
  {
    std::lock_guard lock(m_mutex);
    m_callback = callback;
    if (!callback) return 1;
    // Set before the thread starts, since Proc returns at once when it finds m_run false.
    m_run = true;
  }
  SetTag("pgTunnelEvent");
  if (!CPGThread::Start(kPGThreadPriority, 0)) {
    std::lock_guard lock(m_mutex);
    m_run = false;
    return 0;
  }
  return 1;
}

void CPGTunnelCallback::Push(unsigned event, const std::string &param, const std::string &match) {
  std::lock_guard lock(m_mutex);
  if (!m_callback || !m_run) return;
  // Superseding comes before the size check, so a replaced event frees its place and no unrelated
  // event is lost.
  supersede(m_queue, event, match);
  if (m_queue.size() >= kQueueMax) m_queue.pop_front();
  m_queue.push_back({event, param, match});
  m_cond.notify_one();
}

void CPGTunnelCallback::Stop() {
  {
    std::lock_guard lock(m_mutex);
    // Changed under the mutex so that Proc cannot miss the wake-up between its test and its wait.
    // The lock is released before CPGThread::Stop because Proc needs it to finish.
    m_run = false;
    m_cond.notify_all();
  }
  CPGThread::Stop();
  std::lock_guard lock(m_mutex);
  m_queue.clear();
  m_callback = nullptr;
}

size_t CPGTunnelCallback::Queued() {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void CPGTunnelCallback::Proc() {
  pgNodeThreadHook(0, 0, 0);
  std::unique_lock lock(m_mutex);
  while (m_run) {
    if (m_queue.empty()) {
      // The loop tests m_run and the queue again after waking, which covers spurious wake-ups and
      // Stop.
      m_cond.wait(lock);
      continue;
    }
    PGTunnelEvent e = std::move(m_queue.front());
    m_queue.pop_front();
    PGTunnelEventFn cb = m_callback;
    // The event and callback are local copies by now, so Push can change the queue during the
    // call.
    lock.unlock();
    if (cb) cb(e.event, e.param.c_str());
    lock.lock();
  }
  lock.unlock();
  pgNodeThreadHook(0, 1, 0);
}

void PGTunnelEventCache::Add(unsigned event, const std::string &param, const std::string &match) {
  std::lock_guard lock(m_mutex);
  if (m_list.size() >= kMax) m_list.pop_front();
  supersede(m_list, event, match);
  m_list.push_back({event, param, match});
}

bool PGTunnelEventCache::Take(PGTunnelEvent &out) {
  std::lock_guard lock(m_mutex);
  if (m_list.empty()) return false;
  out = std::move(m_list.front());
  m_list.pop_front();
  return true;
}

void PGTunnelEventCache::Clear() {
  std::lock_guard lock(m_mutex);
  m_list.clear();
}

size_t PGTunnelEventCache::Size() {
  std::lock_guard lock(m_mutex);
  return m_list.size();
}

// Push texts do not supersede each other; equal texts are kept and delivered separately.
void PGTunnelPushCache::Add(const std::string &text) {
  std::lock_guard lock(m_mutex);
  if (m_list.size() >= kMax) m_list.pop_front();
  m_list.push_back(text);
}

bool PGTunnelPushCache::Take(std::string &out) {
  std::lock_guard lock(m_mutex);
  if (m_list.empty()) return false;
  out = std::move(m_list.front());
  m_list.pop_front();
  return true;
}

void PGTunnelPushCache::Clear() {
  std::lock_guard lock(m_mutex);
  m_list.clear();
}
