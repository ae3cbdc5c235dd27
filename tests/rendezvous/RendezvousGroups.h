#pragma once
// The test server peer's group objects: it serves named groups as their
// reference server, the way a client's group class expects it (class
// messages of the group object, all integers big-endian, names as engine
// string fields):
// - a client's sync report of a served group is answered with the server's
//   handle of it (0x100 + its index), and the client's own handle is kept
//   to address it; a report with handle 0 (the client dropped the object)
//   counts as a leave;
// - reference request (method 0, at least 16 bytes, byte 0 the action):
//   join (1) makes the client a member under its login name (a client that
//   is not logged in is ignored); the joiner gets the reference reply
//   (method 1: u16 count, 14 zero bytes, then per member the value byte, 3
//   zero bytes and the name) listing every member in join order, itself
//   included, and every other member a reference update (method 2: action,
//   value byte, 14 zero bytes, the name). Leave (0) removes the member and
//   announces the removal;
// - peer notice (method 3): passed on unchanged to every other member;
// - a session that ends or logs out leaves every group (its removal
//   announced), as a reference server that drops members going off line.
// Every member has value 0; there is no near mode: each member hears of
// every other one.
//
// Threading: the peer layer calls it from its ticker thread; Members and
// Joins may be read from any thread (one mutex).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pgrendezvous {

// One class message to send: to a session, addressed to the client's
// handle of the group object.
struct GroupSend {
  unsigned sockId;
  uint32_t object;
  unsigned method;
  std::vector<uint8_t> body;
};

class RendezvousGroups {
 public:
  static constexpr uint32_t kFirstHandle = 0x100;

  explicit RendezvousGroups(std::vector<std::string> names = {});

  // The server's handle of a served group, 0 when the name is not served.
  uint32_t Handle(const std::string &name) const;
  // Whether an object id names a served group.
  bool Serves(uint32_t handle) const;
  // A client's sync report of a served group with its own handle for it.
  std::vector<GroupSend> Synced(unsigned sockId, uint32_t handle, uint32_t clientHandle);
  // A class message to group `handle` from a session logged in as user
  // (empty: not logged in).
  std::vector<GroupSend> Message(unsigned sockId, const std::string &user, uint32_t handle, unsigned method,
                                 const uint8_t *d, unsigned len);
  // The session ended or logged out.
  std::vector<GroupSend> Gone(unsigned sockId);

  // The members of a group by name, in join order.
  std::vector<std::string> Members(const std::string &group) const;
  unsigned Joins() const;

 private:
  struct Member {
    unsigned sockId;
    std::string name;
  };
  struct Group {
    std::string name;
    std::vector<Member> members;
    std::map<unsigned, uint32_t> clientHandles;  // by session
  };
  Group *find(uint32_t handle);
  void join(Group &g, unsigned sockId, const std::string &user, std::vector<GroupSend> &out);
  void leave(Group &g, unsigned sockId, std::vector<GroupSend> &out);
  void update(Group &g, const std::string &name, uint8_t action, std::vector<GroupSend> &out);
  void sendTo(Group &g, unsigned sockId, unsigned method, std::vector<uint8_t> body,
              std::vector<GroupSend> &out);

  mutable std::mutex m_mutex;
  std::vector<Group> m_groups;
  unsigned m_joins = 0;
};

}  // namespace pgrendezvous
