#pragma once
// CPGTunnelCnnt: the connection commands "peerinfoget", "cnntadd",
// "cnntdelete", "cnntquery", "cnntlcldelete", "cnntlclquery" and
// "connectenum", and their deferred answers. A connection is an outgoing
// entry of the tunnel table, asked of the server (calls 42 and 43) or made
// directly as a direct tunnel.
//
// Threading: the tunnel module thread only; no lock.

#include <string>

#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelDirect.h"
#include "tunnel/service/CPGTunnelTable.h"

// What the commands need of the account and the server calls.
class IPGTunnelCnntHost {
 public:
  // The server's form of a peer id, and back.
  virtual std::string CnntPeerIdFull(const std::string &peer) = 0;
  virtual std::string CnntPeerIdShort(const std::string &peer) = 0;
  // The server's peer name.
  virtual const std::string &CnntServerName() = 0;
  // The account's session value ("" when none) and direct flag.
  virtual const std::string &CnntSessionValue() = 0;
  virtual unsigned CnntDirectFlag() = 0;
  // Sends a server call; 0 when sent.
  virtual unsigned CnntCallRequest(unsigned call, const std::string &text, unsigned handle) = 0;
  virtual ~IPGTunnelCnntHost() = default;
};

class CPGTunnelCnnt {
 public:
  CPGTunnelCnnt(IPGTunnelContext &ctx, IPGTunnelCnntHost &host, CPGTunnelTable &tunnels,
                CPGTunnelDirect &direct)
      : m_ctx(ctx), m_host(host), m_tunnels(tunnels), m_direct(direct) {}

  // The commands by table index: 7 "peerinfoget", 8 "cnntadd", 9
  // "cnntdelete", 10 "cnntquery", 11 "cnntlcldelete", 12 "cnntlclquery", 18
  // "connectenum".
  void Command(unsigned index, unsigned handle, const std::string &param);
  // Server calls 42 and 43 (handle as kept, bit 31 for "cnntlcldelete").
  void CallReply(unsigned call, unsigned error, unsigned handle, const std::string &data);
  // The path information of a "peerinfoget".
  void PeerInfoReply(unsigned handle, unsigned peer, const std::string &text);

 private:
  // The steps: 0 answered or waiting, else the result.
  unsigned SessionCheck(const std::string &session);
  unsigned ServerCall(unsigned call, const std::string &text, unsigned handle);
  std::string EntryAnswer(const char *name, const std::string &peer, unsigned type,
                          const std::string &encrypt, const std::string &listenAddr,
                          const std::string &clientAddr);
  unsigned PeerInfoGet(const std::string &peer, unsigned handle);
  unsigned Add(const std::string &peer, unsigned type, const std::string &typeText,
               const std::string &encrypt, const std::string &listenAddr, const std::string &clientAddr,
               const std::string &session, unsigned handle);
  unsigned Delete(const std::string &peer, unsigned type, const std::string &typeText,
                  const std::string &encrypt, const std::string &listenAddr, const std::string &clientAddr,
                  const std::string &session, unsigned handle);
  unsigned Query(const std::string &peer, unsigned type, const std::string &listenAddr,
                 const std::string &clientAddr, unsigned handle);
  unsigned LclDelete(const std::string &clientAddr, const std::string &session, unsigned marked);
  unsigned LclQuery(const std::string &clientAddr, unsigned handle);
  unsigned Enum(long at, unsigned handle);

  IPGTunnelContext &m_ctx;
  IPGTunnelCnntHost &m_host;
  CPGTunnelTable &m_tunnels;
  CPGTunnelDirect &m_direct;
};
