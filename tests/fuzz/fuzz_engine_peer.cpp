// Feeds arbitrary peer-class messages and application requests to the peer
// class over the recording fakes: messages of any method and flags, from
// the server or another peer, addressed to any entry; requests of any code
// with any data in either form; extension replies and timer ticks. The
// class must drop what is malformed, keep its memory bounded and never
// crash.
//
// Input: records [kind][a][b][c][len hi][len lo] then len bytes.
//   kind % 4 == 0: a message: method a, flags b, sender and addressed from c
//     (kind bit 2: announced first, as the node asks the peer class about a
//     message for a peer or group object before it is read; kind bit 3:
//     queued on the session of the entry c % 4 picks, a peer not reached
//     yet the fourth, and read there by another class through the peer
//     class, below).
//   kind % 4 == 1: a request: code a to the entry chosen by c (b odd: as
//     text); kind bit 2: instead a class's message to that entry's peer.
//   kind % 4 == 2: an extension reply with error a to the last handle.
//   kind % 4 == 3: b timer ticks (kind bit 2: after the session layer's
//     report a % 16 about the entry chosen by c, or raw from the body).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tunnel/class/ClassPeerFakes.h"

namespace {

using namespace classtest;

PGAddr addr4(uint8_t d, uint16_t port) {
  PGAddr r{};
  r.ucAddr[12] = 10;
  r.ucAddr[15] = d;
  r.usPort = port;
  return r;
}

struct Rig {
  FakeSockets sock;
  FakeClassProc proc;
  CPGClassPeer peer{&sock};
  unsigned int objects[4] = {};
  // A peer whose session is up but that is not reached yet.
  unsigned int early = 0;

  Rig() {
    proc.peer = &peer;
    peer.Attach(nullptr, &proc);
    peer.Table().SetWallClock([] { return 0x01020304u; });
    peer.Parts().resolve.SetResolver(
        [](const char *, unsigned int, PGAddr *, unsigned int, unsigned int) { return 0u; });
    peer.Initialize(0, &proc, 8, 1);
    proc.ObjectAdd("me", 0, 0, kPGPeerAddSelf, nullptr);
    objects[0] = proc.ObjectAdd("SVR", 0, 0, kPGPeerAddServer, nullptr);
    objects[1] = proc.ObjectAdd("bob", 0, 0, 0, nullptr);
    objects[2] = proc.ObjectAdd("dev", 0, 0, kPGPeerAddAllowed, nullptr);
    objects[3] = proc.ObjectAdd("file", 5, objects[1], 0, nullptr);
    for (unsigned int k = 0; k < 3; ++k) {
      const unsigned int i = proc.objects[objects[k]].priv;
      peer.Parts().staged.HelperPeerSetAddr(i, addr4(uint8_t(k + 1), 5000), nullptr, nullptr);
      peer.Table().StatusSet(i, k == 0 ? PGPeerStatus::Synced : PGPeerStatus::Reached);
    }
    early = proc.ObjectAdd("eve", 0, 0, 0, nullptr);
    if (proc.objects.count(early))
      peer.Parts().staged.HelperPeerSetAddr(proc.objects[early].priv, addr4(4, 5000), nullptr, nullptr);
    peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
    peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
    peer.Parts().login.Rec().established = 1;
    peer.Table().opt.authRequired = 1;
  }

  // The entry of the server, bob, dev or eve (pick % 4); 7 when it is gone.
  unsigned int entryOf(unsigned int pick) {
    const unsigned int o = pick % 4 == 3 ? early : objects[pick % 3];
    return proc.objects.count(o) ? proc.objects[o].priv : 7;
  }

  unsigned int privOf(unsigned int pick) {
    const unsigned int o = objects[pick % 3];
    return proc.objects.count(o) ? proc.objects[o].priv : 7;
  }
};

// The session layer's reports as the node hands them to the peer class.
void sockReport(CPGClassPeer &peer, unsigned int code, unsigned int param, unsigned int value) {
  switch (code) {
    case 1:
      peer.SocketDrop(param, value);
      break;
    case 2:
      peer.SocketSvrReset(param, value);
      break;
    case 6:
      peer.SocketNotifyPush(param, value);
      break;
    case 7:
      peer.SocketNat64Detected(param, value);
      break;
    case 8:
      peer.SocketWaitPeer(param, value);
      break;
    case 9:
      peer.SocketReportFwdStatus(param, value);
      break;
    case 10:
      peer.SocketReportFwdSpeed(param, value);
      break;
    case 11:
      peer.SocketReportFwdStat(param, value);
      break;
    case 12:
      peer.SocketReportRelayError(param, value);
      break;
    case 13:
      peer.SocketReportEvent(param, value);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Rig rig;
  size_t at = 0;
  unsigned int rounds = 0;
  while (at + 6 <= size && rounds++ < 64) {
    const uint8_t kind = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
    size_t len = size_t(data[at + 4]) << 8 | data[at + 5];
    at += 6;
    len = std::min(len, size - at);
    const std::vector<uint8_t> body(data + at, data + at + len);
    at += len;
    switch (kind % 4) {
      case 0: {
        if (kind & 8) {
          // Another class reads through the peer class (CPGClassPeerCarry)
          // what waits on the entry's session: with the session's receive
          // bits b % 4, from the receive backlog instead (b bit 2), with a
          // filter key a that only the backlog takes (b bit 3), into a
          // buffer of c bytes, the message's object and method as filters
          // (b bits 4-5: any object, any method); announced first (b bit
          // 6), as a message from a peer not reached yet goes to the backlog.
          const unsigned int index = rig.entryOf(c);
          const unsigned int object = rig.objects[(c >> 2) % 4];
          if (const PeerUnit *unit = rig.peer.Table().Unit(index);
              unit && rig.sock.sessions.count(unit->uSockId))
            rig.sock.sessions[unit->uSockId].inbox.push_back(
                {PGSocketMsg{0, object, a, b, b % 4u, c, 0, nullptr, 0}, body});
          if (b & 0x40) rig.peer.SockReceiveCheck(index, b % 4, a, object, c, unsigned(len));
          std::vector<uint8_t> room(c);
          PGSocketMsg msg{};
          msg.uObject = (b & 0x10) ? 0u : object;
          msg.usMethod = uint16_t((b & 0x20) ? 0xFFFF : a);
          msg.uPrio = 4;
          msg.uLen = unsigned(room.size());
          msg.pData = room.empty() ? nullptr : room.data();
          rig.peer.Receive(index, &msg, ((b & 4) ? 0x10000u : 0u) | (b & kPGPeerRecvSessionBits),
                           (b & 8) ? a : 0u, 0);
          break;
        }
        const unsigned int sender = rig.objects[c % 3];
        if (!rig.proc.objects.count(sender)) break;
        const unsigned int sock = rig.peer.Table().Unit(rig.proc.objects[sender].priv)->uSockId;
        if (!rig.sock.sessions.count(sock)) break;
        const unsigned int index = rig.proc.objects[sender].priv;
        if ((kind & 4) &&
            rig.peer.SockReceiveCheck(index, b % 4, a, rig.objects[(c >> 3) % 4], c, unsigned(len))) {
          // Held back: a class reads it later, from the backlog (b bit 2)
          // or the session, into a buffer of its own size.
          std::vector<uint8_t> room(c);
          PGSocketMsg msg{0, 0, 0, 0, b % 4u, 0, unsigned(room.size()), room.data(), 0};
          rig.peer.Receive(index, &msg, (b & 4) ? 0x10000u : 0u, a, 0);
          break;
        }
        rig.sock.sessions[sock].inbox.push_back({PGSocketMsg{0, 0, a, b, 0, c, 0, nullptr, 0}, body});
        rig.peer.OnReceive((c >> 2) & 1 ? rig.privOf(c >> 3) : rig.proc.objects[sender].priv, 0, a, c,
                           unsigned(len), sender);
        break;
      }
      case 1: {
        if (kind & 4) {
          // A class's message to the peer (an error about one when b bit 1).
          const unsigned int index = rig.privOf(c);
          if (b & 2) {
            rig.peer.SendError(index, b % 4, a, rig.objects[(c >> 2) % 4], c);
          } else {
            std::vector<uint8_t> copy(body);
            PGSocketMsg msg{0,
                            rig.objects[(c >> 2) % 4],
                            a,
                            c,
                            b % 5u,
                            0,
                            unsigned(copy.size()),
                            copy.empty() ? nullptr : copy.data(),
                            0};
            rig.peer.Send(index, &msg, b >> 3, b & 4, rig.objects[(c >> 2) % 4]);
          }
          break;
        }
        // The log-pull command names a local folder to create and write in:
        // never from fuzz input.
        if (a == 56) break;
        if (b & 1) {
          const std::string text(body.begin(), body.end());
          rig.peer.OnRequest(rig.privOf(c), a, text.c_str(), 0, 1);
        } else {
          rig.peer.OnRequest(rig.privOf(c), a, body.data(), unsigned(len), 1);
        }
        break;
      }
      case 2: {
        const std::string text(body.begin(), body.end());
        rig.peer.OnExtReply(rig.peer.PeerMax(), a, text.c_str(), (b & 1) ? 0 : unsigned(len),
                            rig.proc.lastExtHandle);
        break;
      }
      default:
        if (kind & 4) {
          // The session's parameter: the entry's index above its cookie.
          uint32_t raw = 0;
          for (size_t i = 0; i < std::min<size_t>(len, 4); ++i) raw = raw << 8 | body[i];
          const unsigned int param = (c & 1) ? rig.privOf(c >> 1) << 16 : raw;
          sockReport(rig.peer, a % 16, param, raw);
        }
        for (unsigned int t = 0; t < (b & 15u); ++t) {
          rig.proc.second++;
          rig.peer.OnTimer(rig.proc.second, 0, 1);
        }
        break;
    }
    rig.proc.calls.clear();
    rig.sock.calls.clear();
  }
  return 0;
}
