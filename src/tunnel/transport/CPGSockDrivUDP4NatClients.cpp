/*
 * Puts the hole client and the NAT age probe behind one mutex and connects them to the UDP4
 * driver. Driver events enter the hole client with m_mutex held; the datagrams and address reports
 * it produces are queued, and flush hands them to the driver after the lock is released. PeerSend
 * is the exception: it sets m_direct so that datagrams leave at once and the caller gets the
 * result. The step timer runs in another thread and only posts a message, which comes back through
 * OnMsg.
 */
#include "CPGSockDrivUDP4NatClients.h"

#include <chrono>
#include <cstring>

#include "PGLog.h"
#include "PGSockPeer.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

namespace {
constexpr uint32_t kMsgHoleStep = 4;
constexpr uint32_t kMsgProbeNow = 7;

bool v4Set(const PGAddr &addr) {
  return pgWireAddr4From(addr).isSet();
}
}  // namespace

std::unique_ptr<CPGSockDrivUDP4> CPGSockDrivUDP4::WithNatClients(PGSockNetEnv net) {
  // The hole client and the NAT age probe inside the forwarding clients:
  // what the hole client has no road for may go through a relay.
  auto nat = std::make_unique<CPGSockDrivUDP4NatClients>();
  // Taken before nat is moved from. The move passes on ownership and leaves the object where it
  // is, so the pointer stays good while the forwarding clients own it.
  const IPGFwdHoleView *view = nat.get();
  return std::make_unique<CPGSockDrivUDP4>(std::move(net),
                                           std::make_unique<CPGSockDrivUDP4FwdClients>(std::move(nat), view));
}

CPGSockDrivUDP4NatClients::CPGSockDrivUDP4NatClients(MsClock clock)
    : m_clock(std::move(clock)), m_hole(*this, nullptr, &m_sockets) {}

CPGSockDrivUDP4NatClients::~CPGSockDrivUDP4NatClients() {
  std::lock_guard lock(m_mutex);
  m_stepWanted = false;
  stepTimerApplyLocked();
  // Detaches the probe from the hole client before the members are destroyed, so their order of
  // destruction does not matter here.
  m_hole.SetAge(nullptr);
}

uint64_t CPGSockDrivUDP4NatClients::nowMs() const {
  if (m_clock) return m_clock();
  using namespace std::chrono;
  // A steady clock keeps intervals right when the system time is changed.
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- IPGHoleLink: called with m_mutex held ----

int CPGSockDrivUDP4NatClients::Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) {
  const PGAddr to = pgWireAddr4To(dst);
  if (m_direct) return m_direct->SockSend(data, length, to, ttl);
  // A bounded outbox: one handler's answers, never a backlog.
  if (m_outbox.size() >= 512) return -1;
  const auto *p = static_cast<const uint8_t *>(data);
  // The bytes are copied because the caller's buffer need not outlive the call. The length
  // returned below means queued, not sent: flush does not pass back the result of ClientSend.
  m_outbox.push_back({std::vector<uint8_t>(p, p + length), to, ttl});
  return int(length);
}

void CPGSockDrivUDP4NatClients::OnAddr(const PGWireAddr4 &addr, uint32_t flags) {
  // Beyond 64 waiting reports, new ones are dropped. OnPeerAddr shares the same queue and limit.
  if (m_reports.size() < 64) m_reports.push_back({false, pgWireAddr4To(addr), flags});
}

void CPGSockDrivUDP4NatClients::OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) {
  if (m_reports.size() < 64) m_reports.push_back({true, pgWireAddr4To(peer), flag});
}

void CPGSockDrivUDP4NatClients::StepTimer(bool on, unsigned periodMs) {
  m_stepWanted = on;
  // A period of 0 becomes 100 ms. Switching off keeps the last period, which StepTimerOn still
  // returns.
  if (on) m_stepPeriod = periodMs ? periodMs : 100;
  stepTimerApplyLocked();
}

bool CPGSockDrivUDP4NatClients::StepTimerOn(unsigned *periodMs) {
  std::lock_guard lock(m_mutex);
  if (periodMs) *periodMs = m_stepPeriod;
  return m_stepWanted;
}

void CPGSockDrivUDP4NatClients::stepTimerApplyLocked() {
  // The timer thread only posts driver message 4; the work runs in the I/O
  // thread. Deleting waits for a running callback, which takes no lock of
  // ours.
  const bool run = m_stepWanted && m_timerDriv.load();
  // A changed period also deletes the timer, and the block below adds it again with the new one.
  // If adding fails the id stays 0, so the next call tries again.
  if (m_stepTimer && (!run || m_stepTimerPeriod != m_stepPeriod)) {
    pgLogPrint(3, "SocketUDP4Timer: Enable: Timer delete, uID=%u", m_stepTimer);
    pgTimerDelete(m_stepTimer);
    m_stepTimer = 0;
  }
  if (run && !m_stepTimer) {
    m_stepTimer = pgTimerAdd(m_stepPeriod, this, 0);
    m_stepTimerPeriod = m_stepPeriod;
    pgLogDebug("CPGSocketUDP4Timer::Enable, status=1, uTimeout=%u", m_stepPeriod);
    if (m_stepTimer) pgLogPrint(3, "SocketUDP4Timer: Enable: Timer add, uID=%u", m_stepTimer);
  }
}

bool CPGSockDrivUDP4NatClients::PoolSocket(int fd, bool on) {
  CPGSockDrivUDP4 *driv = m_timerDriv.load();
  IPGSocketProc *proc = driv ? driv->Proc() : nullptr;
  if (!proc || fd < 0) return false;
  // The reserve applies only to adding: a pool socket is refused when the room left is equal to
  // kFdReserve or less, while removal goes through whatever the room.
  if (on && proc->FdRoom() <= kFdReserve) return false;
  // The final 3 marks a pool socket: OnControl uses its fd only when priv is 3, and flush passes
  // the same value to SelectProc.
  proc->OnSetSock(kPGDrivUDP4, uint32_t(fd), on ? uint32_t(kPGSockReadable) : 0u, 3);
  return true;
}

void CPGSockDrivUDP4NatClients::OnTimer(unsigned, unsigned, unsigned) {
  // Runs in the timer thread. The pointer is loaded once, so the check and the use see the same
  // value.
  CPGSockDrivUDP4 *driv = m_timerDriv.load();
  if (driv && driv->Enabled() && driv->Proc()) driv->Proc()->PostMsg(kPGDrivUDP4, kMsgHoleStep, 0, 0);
}

// ---- Outside the lock ----

void CPGSockDrivUDP4NatClients::flush(CPGSockDrivUDP4 &driv, bool reports) {
  // The queues are swapped out under the lock and worked through after it, because SelectProc can
  // lead back into ReadSocket and OnControl, which lock m_mutex themselves. A nested flush finds
  // the queues already emptied, so nothing goes out twice.
  std::vector<Outgoing> out;
  std::vector<Report> up;
  std::vector<int> readable;
  {
    std::lock_guard lock(m_mutex);
    out.swap(m_outbox);
    // With reports false, the address reports and the pool sockets to poll stay where they are for
    // a later flush; only the datagrams go out.
    if (reports) {
      up.swap(m_reports);
      readable = m_hole.TakePollFds();
    }
  }
  for (const Outgoing &o : out) driv.ClientSend(o.data.data(), unsigned(o.data.size()), o.dst, o.ttl);
  IPGSocketProc *proc = driv.Proc();
  // Without a proc the reports just taken are dropped.
  if (!proc) return;
  for (const Report &r : up) {
    if (r.peer)
      proc->OnPeerAddr(kPGDrivUDP4, &r.addr, r.flags);
    else
      proc->OnAddr(kPGDrivUDP4, &r.addr, r.flags);
  }
  // Idle pool sockets are read like registered ones; what they carry may
  // bind them to a peer. Each is read once here; the next poll finds more.
  for (int fd : readable) driv.SelectProc(fd, kPGSockReadable, 3, 0);
}

// ---- The seam ----

void CPGSockDrivUDP4NatClients::OnControl(CPGSockDrivUDP4 &driv, const PGAddr &from, PGSocketBuf &buf,
                                          uint32_t, int fd, uint32_t priv) {
  // The forwarding kinds never reach here: the forwarding clients keep them.
  {
    std::lock_guard lock(m_mutex);
    // Any other socket is passed as -1, so the hole client takes only pool sockets as such.
    m_hole.OnControl(pgWireAddr4From(from), buf.pData + buf.uOffset, buf.uLength, driv.Second(),
                     priv == 3 ? fd : -1);
  }
  flush(driv, true);
}

int CPGSockDrivUDP4NatClients::PeerSend(CPGSockDrivUDP4 &driv, const PGAddr &dst, const PGSocketBuf &buf,
                                        bool forwarding) {
  // Stays -2 when HoleCheck turns the peer down, meaning the hole client did not carry the packet.
  int sent = -2;
  {
    std::lock_guard lock(m_mutex);
    // While this is set, Send goes straight to the driver. It is cleared before the lock is
    // released, so later handlers queue again.
    m_direct = &driv;
    const PGWireAddr4 to = pgWireAddr4From(dst);
    const PGAddr serverAddr = driv.PeerServerLocked(dst);
    const PGWireAddr4 server = pgWireAddr4From(serverAddr);
    if (m_hole.HoleCheck(to, server.isSet() ? &server : nullptr, nowMs(), forwarding)) {
      // The last argument is the headroom: the uOffset bytes in front of the payload, where a
      // wrapping header can be written without moving the data.
      sent = m_hole.HoleSend(to, buf.pData + buf.uOffset, buf.uLength, buf.uOffset);
      // Before the public address is known the server gets it plain.
      if (sent < 0 && to == m_hole.Server()) sent = -2;
    }
    m_direct = nullptr;
  }
  return sent;
}

void CPGSockDrivUDP4NatClients::Tick(CPGSockDrivUDP4 &driv, uint32_t second) {
  {
    std::lock_guard lock(m_mutex);
    m_hole.PeerTick(second);
    m_hole.LoopTick(second);
    // There is no probe until the first OnEnable. Its datagrams leave through its own socket, not
    // the outbox.
    if (m_age) m_age->TimerProc(second);
  }
  flush(driv, true);
}

void CPGSockDrivUDP4NatClients::OnMsg(CPGSockDrivUDP4 &driv, uint32_t type, uint32_t, uint32_t) {
  // A step message posted just before the timer was deleted can still arrive here afterwards.
  if (type != kMsgHoleStep && type != kMsgProbeNow) return;
  {
    std::lock_guard lock(m_mutex);
    if (type == kMsgProbeNow)
      m_hole.ProbeNow(driv.Second());
    else
      m_hole.StepTimer(driv.Second());
  }
  flush(driv, true);
}

void CPGSockDrivUDP4NatClients::OnEnable(CPGSockDrivUDP4 &driv, bool on) {
  // The driver's values first: its lock is never taken under ours.
  PGAddr local{};
  driv.GetLocalAddr(&local);
  const PGAddr bind = driv.BindAddr();
  {
    std::lock_guard lock(m_mutex);
    if (on) {
      // Must be set before Enable below: stepTimerApplyLocked and PoolSocket do nothing useful
      // without a driver.
      m_timerDriv = &driv;
      // The age probe's socket sits on the driver's address when it is bound
      // to one, else on any.
      PGAddr host{};
      if (bind.usFlag & 1) host = bind;
      host.usPort = 0;
      host.usFlag = 0;
      m_sockets.SetHost(pgWireAddr4From(host).ip);
      // Teardown order matters: the hole client lets go of the old probe first, then the probe is
      // destroyed, and only then is the link it refers to replaced.
      m_hole.SetAge(nullptr);
      m_age.reset();
      m_ageLink = std::make_unique<PGNatAgeUdpLink>(host);
      m_age = std::make_unique<CPGSockDrivUDP4NatAgeClt>(*m_ageLink, m_hole);
      m_age->Arm();
      // For the new probe this is the first server, so it raises no restart flag.
      if (m_hole.Server().isSet()) m_age->SetServer(m_hole.Server());
      m_hole.SetAge(m_age.get());
      m_hole.SetLocalAddr(pgWireAddr4From(local));
      m_hole.Enable(driv.Second());
    } else {
      m_hole.Disable();
      // Stops the measurement but keeps the probe and m_timerDriv; the next enable builds a new
      // probe, and OnClean clears the driver pointer.
      if (m_age) m_age->Stop();
      m_stepWanted = false;
      stepTimerApplyLocked();
    }
  }
  flush(driv, false);
}

void CPGSockDrivUDP4NatClients::OnAddrs(CPGSockDrivUDP4 &driv, const PGAddr &server, const PGAddr &local) {
  {
    std::lock_guard lock(m_mutex);
    m_hole.SetLocalAddr(pgWireAddr4From(local));
    // An unset server address leaves the hole client's present server in place.
    if (v4Set(server)) m_hole.SetInitProxy(pgWireAddr4From(server), driv.Second());
  }
  flush(driv, false);
}

void CPGSockDrivUDP4NatClients::OnClean(CPGSockDrivUDP4 &) {
  {
    std::lock_guard lock(m_mutex);
    m_hole.Disable();
    m_hole.ClearNat();
    if (m_age) m_age->Disarm();
    m_stepWanted = false;
    stepTimerApplyLocked();
    // Cleared after the timer is gone and after Disable, since PoolSocket reaches the proc through
    // this pointer.
    m_timerDriv = nullptr;
    // Nothing is flushed here: whatever is still queued, including anything Disable has just
    // added, is discarded.
    m_outbox.clear();
    m_reports.clear();
  }
}

void CPGSockDrivUDP4NatClients::OnData(CPGSockDrivUDP4 &, const PGAddr &src, const PGAddr &fwd,
                                       bool remember) {
  {
    std::lock_guard lock(m_mutex);
    // No flush follows, so anything queued during this call leaves with the next one, at the
    // latest on a tick.
    m_hole.HoleRecv(pgWireAddr4From(src), pgWireAddr4From(fwd), remember);
  }
}

bool CPGSockDrivUDP4NatClients::AddrIsOwn(const PGAddr &addr) {
  // Other address types are answered without taking the lock.
  if (pgAddrType(&addr) != kPgAddrIPv4) return false;
  std::lock_guard lock(m_mutex);
  return m_hole.IsOwnAddr(pgWireAddr4From(addr));
}

bool CPGSockDrivUDP4NatClients::PubAddr(PGAddr *out) {
  std::lock_guard lock(m_mutex);
  if (!out || !m_hole.PubAddr().isSet()) return false;
  *out = pgWireAddr4To(m_hole.PubAddr());
  return true;
}

bool CPGSockDrivUDP4NatClients::AddrInfo(const PGAddr &remote, uint32_t *through, PGAddr *localEnd,
                                         PGAddr *remoteEnd, PGAddr *relayEnd) {
  CPGSockDrivUDP4HoleClt::PathInfo info;
  {
    std::lock_guard lock(m_mutex);
    // The result goes into a local copy first, so the caller's values stay untouched when there is
    // no path. On success all four pointers are written and must be valid.
    if (!m_hole.AddrInfo(pgWireAddr4From(remote), &info)) return false;
  }
  *through = info.through;
  *localEnd = pgWireAddr4To(info.local);
  *remoteEnd = pgWireAddr4To(info.remote);
  *relayEnd = pgWireAddr4To(info.relay);
  return true;
}

void CPGSockDrivUDP4NatClients::OnTryConnect(CPGSockDrivUDP4 &, const PGAddr &addr) {
  {
    std::lock_guard lock(m_mutex);
    m_hole.PeerReset(pgWireAddr4From(addr));
  }
}

int CPGSockDrivUDP4NatClients::ReadSocket(int fd, void *buf, unsigned size, PGAddr *from) {
  int got = -1;
  {
    std::lock_guard lock(m_mutex);
    PGWireAddr4 src;
    got = m_hole.PoolRead(fd, buf, size, &src);
    // The sender is filled in only after a successful read; a length of 0 counts as one.
    if (got >= 0 && from) *from = pgWireAddr4To(src);
  }
  return got;
}

bool CPGSockDrivUDP4NatClients::Nat(PGWireAddr4 *pub, uint32_t *natType) const {
  std::lock_guard lock(m_mutex);
  // False until the server has replied once. Both values are read under the same lock, so they
  // belong together.
  if (!pub || !natType || !m_hole.ReplySeen()) return false;
  *pub = m_hole.PubAddr();
  *natType = m_hole.NatTypeWord();
  return true;
}

bool CPGSockDrivUDP4NatClients::HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) const {
  std::lock_guard lock(m_mutex);
  // A null target gives false without asking the hole client.
  return at && m_hole.PeerPath(peer, at);
}
