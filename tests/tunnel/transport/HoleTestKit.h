/*
 * Lets the port scan and the port pool run without a network: the code under test binds, sends and
 * receives through the interface, while a test reads what went out from sent and queues replies in
 * inbox under the same descriptor. Open and Close keep taken and open in step, and a lowered limit
 * or room plays a host short of descriptors.
 */
#pragma once
// Fakes of the hole client's tests.

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "PGHolePorts.h"

namespace holetest {

// Sockets in memory: descriptors from 100 up, ports that may be taken, and
// a queue of datagrams per descriptor.
struct FakeSockets final : IPGHoleSockets {
  int Open(uint16_t port) override {
    // A test makes a port look occupied by putting it into taken beforehand.
    if (taken.count(port) || open.size() >= limit) return -1;
    taken.insert(port);
    opened.push_back(port);
    const int fd = next++;
    open[fd] = port;
    return fd;
  }
  void Close(int fd) override {
    taken.erase(open[fd]);
    open.erase(fd);
    inbox.erase(fd);
  }
  int SendFrom(int fd, const void *data, unsigned length, const PGWireAddr4 &dst) override {
    const auto *p = static_cast<const uint8_t *>(data);
    sent.push_back({fd, dst, std::vector<uint8_t>(p, p + length)});
    return int(length);
  }
  int Recv(int fd, void *buf, unsigned size, PGWireAddr4 *from) override {
    auto it = inbox.find(fd);
    if (it == inbox.end() || it->second.empty()) return -1;
    auto [src, bytes] = it->second.front();
    it->second.pop_front();
    // A datagram longer than the buffer is cut and its rest lost, as on a UDP socket.
    const unsigned n = std::min<unsigned>(size, unsigned(bytes.size()));
    std::copy(bytes.begin(), bytes.begin() + n, static_cast<uint8_t *>(buf));
    if (from) *from = src;
    return int(n);
  }
  bool Pending(int fd) override { return inbox.count(fd) && !inbox[fd].empty(); }
  unsigned Room() override { return room; }

  struct Sent {
    int fd;
    PGWireAddr4 dst;
    std::vector<uint8_t> data;
  };
  int next = 100;
  std::size_t limit = 10000;
  unsigned room = 10000;
  std::set<uint16_t> taken;
  std::vector<uint16_t> opened;  // every port ever bound, in order
  std::map<int, uint16_t> open;
  std::map<int, std::deque<std::pair<PGWireAddr4, std::vector<uint8_t>>>> inbox;
  std::vector<Sent> sent;
};

}  // namespace holetest
