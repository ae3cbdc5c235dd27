#pragma once
// The hole client's extra sockets for a symmetric NAT: the own port scan
// (eight probe sockets that measure how the router allocates ports) and the
// port socket pool (up to 256 sockets from which a symmetric station meets a
// cone peer half way). Both are plain state over IPGHoleSockets, so tests
// run them on fake sockets and a hand-stepped second.
//
// Threading: the owner's (the hole client's: the transport's I/O thread,
// and HoleSend under the clients' lock).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "PGHandleTable.h"
#include "PGSockNatRules.h"
#include "PGWireAddr.h"

// UDP sockets of the hole client, bound next to the driver's socket.
class IPGHoleSockets {
 public:
  virtual ~IPGHoleSockets() = default;
  // A non-blocking socket bound to port: its descriptor, or -1 (port taken
  // or no descriptor left).
  virtual int Open(uint16_t port) = 0;
  virtual void Close(int fd) = 0;
  virtual int SendFrom(int fd, const void *data, unsigned length, const PGWireAddr4 &dst) = 0;
  // One waiting datagram: its length (at most size kept) with its sender,
  // or -1 when none waits.
  virtual int Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) = 0;
  // Whether a datagram waits on fd (it stays there).
  virtual bool Pending(int fd) = 0;
  // How many more descriptors this process may open.
  virtual unsigned Room() = 0;
};

// The real sockets, on the given IPv4 address (zero: any).
class PGHoleUdpSockets final : public IPGHoleSockets {
 public:
  void SetHost(const uint8_t ip[4]);
  int Open(uint16_t port) override;
  void Close(int fd) override;
  int SendFrom(int fd, const void *data, unsigned length, const PGWireAddr4 &dst) override;
  int Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) override;
  bool Pending(int fd) override;
  unsigned Room() override;

 private:
  uint8_t m_host[4] = {};
};

// The first port of a run of extra sockets: two above the driver's port,
// or 8190 below it near the top of the range.
uint16_t pgHoleFirstPort(uint16_t localPort);

// ---- Own port scan ----

class PGHolePortScan {
 public:
  enum class State { Idle, Running, Done, Failed };
  static constexpr unsigned kSockets = 8;

  explicit PGHolePortScan(IPGHoleSockets *sockets) : m_sockets(sockets) {}
  ~PGHolePortScan() { Close(); }

  // Starts a scan against target (state Running) unless one ran already.
  void Start(const PGWireAddr4 &target, const PGWireAddr4 &pub, uint16_t localPort, uint32_t now);
  // One 100 ms step; when it ends in Done, outcome holds the rule found.
  void Step(uint32_t now, PGNatScanOutcome *outcome);
  // Closes the probe sockets; the state returns to Idle.
  void Close();
  State state() const { return m_state; }
  std::size_t Results() const { return m_ports.size(); }

 private:
  void openSockets();
  bool collect();
  void analyse(uint32_t now, PGNatScanOutcome *outcome);

  IPGHoleSockets *m_sockets;
  State m_state = State::Idle;
  PGWireAddr4 m_target, m_pub;
  uint32_t m_nextPort = 0;
  uint32_t m_start = 0, m_progress = 0;
  bool m_retried = false;
  int m_fd[kSockets] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool m_got[kSockets] = {};
  uint16_t m_mapped[kSockets] = {};
  std::vector<uint16_t> m_ports;  // mapped ports gathered (at most 128)
};

// ---- Port socket pool ----

class PGHolePortPool {
 public:
  explicit PGHolePortPool(IPGHoleSockets *sockets) : m_sockets(sockets) {}
  ~PGHolePortPool() { Close(); }

  // Opens the pool for a scanned rule (step, multiplier) on consecutive free
  // ports from pgHoleFirstPort(localPort), sized by pgNatPoolPlan against
  // the descriptors this process may still open (less a reserve for the
  // rest of the engine). Any failure closes it all. True when open.
  bool Allocate(uint32_t step, uint32_t multiplier, uint16_t localPort);
  // Closes every socket (referenced ones too: the caller unregistered them).
  void Close();
  // Reopens closed slots on the ports after the highest bound one.
  void Refill();
  bool Open() const { return m_open; }
  unsigned Count() const { return m_slots.Size(); }
  unsigned PerPeer() const { return m_perPeer; }

  // A slot is named by a handle of the pool's handle table (a closed slot's
  // handle, or one from before a move, names nothing); 0 is none.
  uint32_t HandleAt(unsigned index) const;
  uint32_t HandleOf(int fd) const;
  int FdOf(uint32_t handle) const;
  // References: the first one (true) makes the owner register the socket;
  // the last one going (true) unregisters it.
  bool AddRef(uint32_t handle);
  bool Release(uint32_t handle);
  // Idle (unreferenced) sockets with a datagram waiting: at most max.
  std::vector<int> Readable(std::size_t max);
  // Closes idle sockets and moves referenced ones down to the lowest free
  // slots; moved(old, new) tells the holders of a handle.
  void Compact(const std::function<void(uint32_t oldHandle, uint32_t newHandle)> &moved);
  // Reads one datagram from fd when it is one of the pool's: its length,
  // or -1.
  int Read(int fd, void *buf, unsigned size, PGWireAddr4 *from);
  int SendFrom(uint32_t handle, const void *data, unsigned length, const PGWireAddr4 &dst);

  // Descriptors kept free for the rest of the engine when sizing the pool.
  static constexpr unsigned kFdReserve = 64;

 private:
  // An open socket of the pool; a slot without one is free in the table.
  struct Slot {
    uint16_t refs = 0;
    uint16_t port = 0;
    int fd = -1;
  };
  int openFrom(uint32_t &port);
  // Takes the lowest free slot and opens a socket there from port on; false
  // (the slot stays free) when none opens.
  bool openSlot(uint32_t &port);
  void closeSlot(uint32_t handle);

  IPGHoleSockets *m_sockets;
  bool m_open = false;
  unsigned m_perPeer = 0;
  // Lowest free slot first, so a refill fills the holes from the bottom and
  // a move during compaction always goes down.
  PGHandleTable<Slot> m_slots{PGReuse::LowestFirst};
};
