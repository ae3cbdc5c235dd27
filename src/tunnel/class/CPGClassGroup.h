#pragma once
// The node's group class (class index 1, "PG_CLASS_Group"). A group object
// holds a ring of member peers sorted by address, kept in step with its
// reference peer: a group that is no reference server asks its reference
// peer to join and learns the member list (reference reply) and its changes
// (reference updates); a reference server (option 0x4) answers joins and
// announces members to each other. Every object attached to a group, and the
// group object itself, is synchronised with every member.
//
// Messages are class messages of the group object (methods 0 to 3), sent as
// one-member multicasts; a message that cannot be sent is owed and retried by
// the one-second timer. Everything runs under the node's lock.
//
// A member group joins when its reference peer has recorded the group
// object (the node's notify 2 with the id set): the group object is attached
// to the reference peer object, so the peer class syncs it there, and the
// peer's sync update carries its id back. A group object attached before
// its reference peer was up is synced with it when the peer comes up (and
// again every few seconds until the peer has recorded it).
//
// Near mode (option 0x8): each member knows only the near window of its own
// place in the ring (near count members, half before and half after it) and
// the members announced to all (value 0x0200); members with 0x0100 know
// every member. The reference server chooses the recipients of each update
// from the windows, and tells the members at a window's edge which member
// fell out of it.
//
// A peer notice (method 3, option 0x2) names one peer to the whole group: a
// member sets it with request 34, the reference server forwards it. A notice
// is accepted only from the reference peer or a member of the group.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PGAddr.h"
#include "PGNodeList.h"
#include "PGNodePeer.h"

class CPGClassGroup final : public IPGNodeGroup {
 public:
  static constexpr unsigned int kMemberMax = 256;
  static constexpr unsigned int kNearMax = 32;
  static constexpr unsigned int kWorkMin = 32768;

  // Group options (the group object's add flags).
  static constexpr unsigned int kOptReport = 0x1;
  static constexpr unsigned int kOptNamedPeer = 0x2;
  static constexpr unsigned int kOptRefServer = 0x4;
  static constexpr unsigned int kOptNear = 0x8;
  static constexpr unsigned int kOptUpdateAny = 0x10;
  static constexpr unsigned int kOptOfflineRemove = 0x40;
  static constexpr unsigned int kOptSpecialOnly = 0x80;
  static constexpr unsigned int kOptTrace = 0x00100000;

  // Member value bits.
  static constexpr unsigned int kValAll = 0x0100;
  static constexpr unsigned int kValAnnounced = 0x0200;
  static constexpr unsigned int kValQuiet = 0x0400;
  static constexpr unsigned int kValHidden = 0x0800;

  // Member origins.
  static constexpr unsigned int kOriginJoined = 1;
  static constexpr unsigned int kOriginLearned = 2;
  static constexpr unsigned int kOriginApp = 4;

  CPGClassGroup() = default;

  // IPGClass
  void Release() override {}
  int Initialize(unsigned int context, IPGClassProc *proc, unsigned int size, unsigned int option) override;
  void Clean() override;
  int OnAdd(unsigned int object, unsigned int group, unsigned int flags, unsigned int *privId) override;
  void OnDelete(unsigned int privId) override;
  unsigned int OnRequest(unsigned int privId, unsigned int method, const void *data, unsigned int len,
                         unsigned int handle) override;
  unsigned int OnExtReply(unsigned int privId, unsigned int errCode, const void *data, unsigned int len,
                          unsigned int handle) override;
  unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                            unsigned int mcast, unsigned int peer) override;
  int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                unsigned int lenKind, unsigned int peer) override;
  unsigned int OnDisp(unsigned int privId, unsigned int bits) override;
  void OnNotify(unsigned int privId, unsigned int kind, unsigned int param0, unsigned int param1) override;
  void OnExtResult(unsigned int, unsigned int, unsigned int, void *, unsigned int) override {}
  void OnTimer(unsigned int second, unsigned int count, unsigned int period) override;
  const char *GetName() override { return kPGClassGroupName; }

  // IPGNodeGroup
  void SetProc(IPGClassProc *proc) override { m_proc = proc; }
  unsigned int AttachObject(unsigned int index, PGNodeLink *link) override;
  void DetachObject(unsigned int index, PGNodeLink *link) override;
  void RefPeerSet(unsigned int index, unsigned int peer) override;
  void MemberPeerChange(unsigned int peer, unsigned int up, unsigned int del) override;
  void PeerObjectSync(unsigned int peer, unsigned int value) override;
  unsigned int MemberListGet(unsigned int index, unsigned int *handles, unsigned int *count) override;
  unsigned int MemberListNear(unsigned int index, unsigned int *handles, unsigned int count) override;
  unsigned int MemberIsNear(unsigned int index, unsigned int peer, unsigned int n) override;
  unsigned int GroupOptionGet(unsigned int index) override;

  // The near window size of a group (0 for a bad index).
  unsigned int NearCount(unsigned int index) const;
  // The group's named peer name (empty for a bad index).
  std::string NamedPeerName(unsigned int index) const;
  // Trace lines listing the members (option 0x00100000).
  void MemberDump(unsigned int index);

 private:
  struct Member {
    std::string name;
    unsigned int peer = 0;
    unsigned int value = 0;
    PGAddr addr{};
    unsigned int origin = 0;
    unsigned int lastReport = 0;
    bool replyOwed = false;
    bool noticeOwed = false;
    std::vector<std::pair<unsigned int, unsigned int>> updates;  // (peer about, 1 add / 0 remove)
    std::vector<std::pair<unsigned int, unsigned int>> syncs;    // (object, 1 add / 0 remove)
  };
  struct Group {
    bool used = false;
    unsigned int object = 0;
    unsigned int refPeer = 0;
    unsigned int options = 0;
    unsigned int pending = 0;  // 0x1 join owed, 0x2 leave owed
    bool refKnown = false;     // the reference peer has recorded the group object
    unsigned int namedPeer = 0;
    std::string namedName;
    bool namedSet = false;  // the application set the named peer (request 34)
    unsigned int nearCount = 6;
    std::vector<Member> ring;  // sorted by address
    PGNodeList attached;
  };
  struct Item {
    std::string name;
    unsigned int peer = 0, value = 0;
    bool report = false;
    bool applied = false;  // the member was added, refreshed or removed
  };
  // Ring positions around a centre, nearest first.
  struct Window {
    std::vector<int> before, after;
  };

  // A trace line: to the debug log, and with option 0x00100000 to the
  // application (extension request 31).
  void trace(const Group &g, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  unsigned int indexOf(const Group &g) const { return unsigned(&g - m_groups.data()); }

  Group *group(unsigned int index);
  const Group *group(unsigned int index) const;
  int findByName(const Group &g, const std::string &name) const;
  int findByPeer(const Group &g, unsigned int peer) const;
  int selfPos(const Group &g) const;
  unsigned int memberCount(const Group &g) const;
  // The member's position, -1 when refused (limit, empty name).
  int memberAdd(Group &g, const std::string &name, unsigned int peer, unsigned int value, unsigned int origin,
                bool *isNew);
  void memberFree(Group &g, int pos);
  unsigned int peerForName(const std::string &name);
  Window window(const Group &g, int centre, unsigned int n, unsigned int skip) const;
  static std::vector<int> walkOrder(const Window &w, unsigned int n);
  bool inWindow(const Group &g, int centre, int pos, unsigned int n, unsigned int skip) const;
  unsigned int nearN(const Group &g) const;
  int reSort(Group &g, int pos);

  bool sendTo(Group &g, unsigned int peer, unsigned int method, const uint8_t *data, unsigned int len);
  bool sendRefRequest(Group &g, unsigned int action);
  bool sendRefReply(Group &g, const Member &to);
  bool sendUpdate(Group &g, Member &to, const Member &about, unsigned int action);
  bool sendUpdateTo(Group &g, const std::string &to, const std::string &about, unsigned int action);
  bool sendNotice(Group &g, Member &to);
  void noticeAll(Group &g, unsigned int except);
  void announce(Group &g, const std::string &name, unsigned int action);
  void announceNear(Group &g, const std::string &name, unsigned int action);
  void tellOthers(Group &g, const std::string &name, unsigned int action);
  void syncObject(Group &g, unsigned int object, unsigned int peer, unsigned int action);
  void syncAll(Group &g, unsigned int peer, unsigned int action);
  void report(Group &g, const std::vector<Item> &items, unsigned int action, unsigned int peer);
  void retryPending(Group &g);
  void refSync(Group &g);

  void recvRefRequest(Group &g, const uint8_t *d, unsigned int n, unsigned int peer);
  void recvRefReply(Group &g, const uint8_t *d, unsigned int n, unsigned int peer);
  void recvRefUpdate(Group &g, const uint8_t *d, unsigned int n, unsigned int peer);
  void recvPeerNotice(Group &g, const uint8_t *d, unsigned int n, unsigned int peer);
  unsigned int memberChange(Group &g, const uint8_t *d, unsigned int n);
  unsigned int memberChange(Group &g, unsigned int action, std::vector<Item> &items);
  unsigned int setOption(Group &g, const uint8_t *d, unsigned int n);
  unsigned int setNamedPeer(Group &g, const uint8_t *d, unsigned int n);

  IPGClassProc *m_proc = nullptr;
  unsigned int m_self = 0;
  unsigned int m_second = 0;
  unsigned int m_textFlag = 0;
  unsigned int m_createdPeers = 0;
  std::vector<Group> m_groups;
  std::vector<uint8_t> m_work;
};
