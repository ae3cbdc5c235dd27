/*
 * Turns what sessions do to the served groups into lists of messages, which are returned to the
 * caller rather than sent from here. A session first has to sync a group, which stores its own
 * handle for it; until then its messages to that group are ignored. Joins, leaves and notices then
 * change or read the member list, and whatever they owe other sessions passes through one helper
 * that looks up the stored handle. Public methods take the mutex where they touch the groups,
 * while private helpers expect it to be held already and must not lock it again.
 */
#include "RendezvousGroups.h"

#include <algorithm>

#include "pgUtil.h"

namespace pgrendezvous {

namespace {

enum : unsigned { kRefRequest = 0, kRefReply = 1, kRefUpdate = 2, kPeerNotice = 3 };
constexpr unsigned kHead = 16;
constexpr unsigned kNameMax = 127;

// Appends the 4-byte entry head (value, 3 zero bytes) when given, then the
// name as a string field.
void appendName(std::vector<uint8_t> &body, const std::string &name, bool entryHead) {
  if (entryHead) body.insert(body.end(), 4, 0);
  const size_t at = body.size();
  // Grows the body by more than the name needs, then cuts it back to the length the writer
  // returned.
  body.resize(at + name.size() + 12);
  body.resize(at + pgStrFieldWrite(body.data() + at, unsigned(body.size() - at), name.c_str()));
}

}  // namespace

RendezvousGroups::RendezvousGroups(std::vector<std::string> names) {
  // Position decides the handle: the first name gets 0x100, the second 0x101. Reordering or
  // removing entries later would change what handles mean to clients.
  for (std::string &n : names) m_groups.push_back(Group{std::move(n), {}, {}});
}

uint32_t RendezvousGroups::Handle(const std::string &name) const {
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < m_groups.size(); ++i) {
    if (m_groups[i].name == name) return kFirstHandle + uint32_t(i);
  }
  return 0;
}

bool RendezvousGroups::Serves(uint32_t handle) const {
  std::lock_guard lock(m_mutex);
  return handle >= kFirstHandle && handle - kFirstHandle < m_groups.size();
}

// Call with m_mutex held. The pointer stays good because m_groups is filled only in the
// constructor.
RendezvousGroups::Group *RendezvousGroups::find(uint32_t handle) {
  if (handle < kFirstHandle || handle - kFirstHandle >= m_groups.size()) return nullptr;
  return &m_groups[handle - kFirstHandle];
}

std::vector<GroupSend> RendezvousGroups::Synced(unsigned sockId, uint32_t handle, uint32_t clientHandle) {
  std::lock_guard lock(m_mutex);
  std::vector<GroupSend> out;
  Group *g = find(handle);
  if (!g) return out;
  if (clientHandle) {
    // A repeated report just replaces the stored handle; membership is untouched.
    g->clientHandles[sockId] = clientHandle;
  } else {
    leave(*g, sockId, out);
    g->clientHandles.erase(sockId);
  }
  return out;
}

std::vector<GroupSend> RendezvousGroups::Message(unsigned sockId, const std::string &user, uint32_t handle,
                                                 unsigned method, const uint8_t *d, unsigned len) {
  std::lock_guard lock(m_mutex);
  std::vector<GroupSend> out;
  Group *g = find(handle);
  if (!g || !g->clientHandles.count(sockId)) return out;
  if (method == kRefRequest && len >= kHead) {
    // Any nonzero action byte counts as a join.
    if (d[0]) {
      if (!user.empty() && user.size() <= kNameMax) join(*g, sockId, user, out);
    } else {
      leave(*g, sockId, out);
    }
  } else if (method == kPeerNotice && len > kHead) {
    // Membership is checked by session, not by user name, so having synced the group is not enough
    // to send a notice.
    const bool member = std::any_of(g->members.begin(), g->members.end(),
                                    [&](const Member &m) { return m.sockId == sockId; });
    if (!member) return out;
    for (const Member &m : g->members) {
      if (m.sockId != sockId) sendTo(*g, m.sockId, kPeerNotice, std::vector<uint8_t>(d, d + len), out);
    }
  }
  return out;
}

std::vector<GroupSend> RendezvousGroups::Gone(unsigned sockId) {
  std::lock_guard lock(m_mutex);
  std::vector<GroupSend> out;
  for (Group &g : m_groups) {
    leave(g, sockId, out);
    // Dropping the handle means the session has to sync again before its messages count.
    g.clientHandles.erase(sockId);
  }
  return out;
}

void RendezvousGroups::join(Group &g, unsigned sockId, const std::string &user, std::vector<GroupSend> &out) {
  auto it = std::find_if(g.members.begin(), g.members.end(), [&](const Member &m) { return m.name == user; });
  const bool isNew = it == g.members.end();
  if (isNew) {
    g.members.push_back(Member{sockId, user});
    m_joins++;
  } else {
    // The member keeps its place and the old session loses it: if alpha moves from session 1 to 5,
    // a later Gone(1) finds no member and alpha stays.
    it->sockId = sockId;  // the same user on a new session
  }
  std::vector<uint8_t> reply(kHead, 0);
  // High byte first: 258 members give 1, 2. The joiner is already in the list, so it is counted.
  reply[0] = uint8_t(g.members.size() >> 8);
  reply[1] = uint8_t(g.members.size());
  for (const Member &m : g.members) appendName(reply, m.name, true);
  sendTo(g, sockId, kRefReply, std::move(reply), out);
  if (isNew) update(g, user, 1, out);
}

void RendezvousGroups::leave(Group &g, unsigned sockId, std::vector<GroupSend> &out) {
  auto it =
      std::find_if(g.members.begin(), g.members.end(), [&](const Member &m) { return m.sockId == sockId; });
  if (it == g.members.end()) return;
  // Copied because the erase destroys the member's own string before the update needs it.
  const std::string name = it->name;
  g.members.erase(it);
  update(g, name, 0, out);
}

// A reference update about `name` to every other member.
void RendezvousGroups::update(Group &g, const std::string &name, uint8_t action,
                              std::vector<GroupSend> &out) {
  std::vector<uint8_t> body(kHead, 0);
  body[0] = action;
  appendName(body, name, false);
  for (const Member &m : g.members) {
    // Skips the joiner, who is already a member here; after a leave the name is gone from the list
    // anyway.
    if (m.name != name) sendTo(g, m.sockId, kRefUpdate, body, out);
  }
}

void RendezvousGroups::sendTo(Group &g, unsigned sockId, unsigned method, std::vector<uint8_t> body,
                              std::vector<GroupSend> &out) {
  auto it = g.clientHandles.find(sockId);
  if (it == g.clientHandles.end()) return;
  out.push_back(GroupSend{sockId, it->second, method, std::move(body)});
}

std::vector<std::string> RendezvousGroups::Members(const std::string &group) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const Group &g : m_groups) {
    if (g.name != group) continue;
    for (const Member &m : g.members) out.push_back(m.name);
  }
  return out;
}

unsigned RendezvousGroups::Joins() const {
  std::lock_guard lock(m_mutex);
  return m_joins;
}

}  // namespace pgrendezvous
