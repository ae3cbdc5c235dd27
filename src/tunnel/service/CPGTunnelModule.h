#pragma once
// CPGTunnelModule: what the exported entry points (pgTunnel.h) act on. It
// runs the tunnel service on a thread of its own (start handshake, message
// loop, clean-up), serialises the entry points with one API lock, and turns
// each command entry point into a request on the call channel.
//
// The process has one module for the C entry points (pgTunnelModule());
// tests build their own over a fake node and call the same members.
//
// API lock: start-up calls wait in 10 ms steps while another call runs;
// command calls queue on the lock and answer -6 while a stop is in progress;
// Stop waits in 5 ms steps for the running call, then stops the thread. The
// lock is held for a command's whole wait, up to its time-out.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "PGThread.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/pgTunnel.h"

class CPGTunnelModule : public CPGThread {
 public:
  explicit CPGTunnelModule(CPGTunnelDeps deps);
  // Runs the given service (a derived one in tests).
  explicit CPGTunnelModule(std::unique_ptr<CPGTunnel> tunnel);
  ~CPGTunnelModule() override;

  int CallbackSet(PGTunnelEventCallback callback);
  int ParamSet(const char *param);
  int Start(const char *cfgPath, const char *sysInfo, void *reserved, PGTunnelLogCallback log);
  void Stop();
  int SysInfoGet(const char *cfgPath, char *out, unsigned size);

  int NetCardSet(const char *name);
  int VersionGet(char *version);
  int StatusGet(unsigned option, int *status);
  int DomainSet(const char *passcode);
  int DomainGet(char *domain);
  int CommentSet(const char *comment);
  int CommentGet(char *comment);
  int TunnelSet(const char *passcode, const char *comment);
  int PeerInfoGet(const char *peerId, PGTunnelPeerInfo *info);
  int ConnectAdd(const char *session, const char *peerId, unsigned type, unsigned encrypt,
                 const char *listenAddr, const char *clientAddr, char *clientAddrOut);
  int ConnectDelete(const char *session, const char *peerId, unsigned type, unsigned encrypt,
                    const char *listenAddr, const char *clientAddr);
  int ConnectQuery(const char *peerId, unsigned type, unsigned encrypt, const char *listenAddr,
                   char *clientAddr);
  int ConnectLocalDelete(const char *session, const char *clientAddr);
  int ConnectLocalQuery(const char *clientAddr, PGTunnelCnntInfo *info);
  int UserExtend(const char *text, PGTunnelBuf *out, unsigned timeoutMs);
  int PushGet(PGTunnelBuf *out, unsigned timeoutMs);
  int SelfGet(char *self);
  int ConnectEnum(unsigned index, PGTunnelCnntInfo *info);
  int Control(unsigned control, const char *param);
  int ChannelSet(const char *peerId, unsigned type, const char *param);
  int PeerFwdCfg(int speed, int gate, int use, int maxSess, const char *option);
  int PeerAuthSet(const char *peerId, const char *info);
  int PeerAuthReply(const char *handle, unsigned error, const char *param);

  CPGTunnel &Tunnel() { return *m_tunnel; }

 protected:
  void Proc() override;

 private:
  enum class LockMode { Wait, Command, Stop };
  int Lock(LockMode mode);
  void Unlock(bool clearStopping);
  // A command under the lock: the builder's checks, the call, the fields.
  template <class Fn>
  int Command(Fn &&fn);
  int Simple(const char *name, const std::string &param, bool withResult);
  void Signal(int result);
  void CleanStored();

  std::unique_ptr<CPGTunnel> m_tunnel;
  std::string m_cfgPath, m_sysInfo;
  void *m_reserved = nullptr;
  PGTunnelLogCallback m_log = nullptr;
  std::atomic<PGTunnelEventCallback> m_events{nullptr};

  std::mutex m_handshakeMutex;
  std::condition_variable m_handshake;
  bool m_signalled = false;
  int m_startResult = 0;
  bool m_started = false;

  std::mutex m_guard, m_api;
  std::atomic<bool> m_busy{false}, m_stopping{false};
};

// The process's module, made on first use.
CPGTunnelModule &pgTunnelModule();
