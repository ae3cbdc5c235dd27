#pragma once
// The local HTTP control server: a small HTTP/1.1 server through which a web
// page or a local program sends the same control commands as the entry
// points, with cross-origin headers. It serves one built-in file, the helper
// script "pgTunnel.js". It runs only when Base.MaxHttp is not 0, and it
// listens on loopback only: an address naming another host is replaced by
// 127.0.0.1.
//
// A GET of a path without "." is a command: the path is its name, the query
// its parameter text. A POST carries the parameter text as its body. Each
// request is posted to the tunnel; the tunnel's Reply finds the connection by
// its handle (stamp + slot << 16) while that connection still waits.
//
// Threading: one server thread accepts, reads, parses and sends with the
// server mutex held, releasing it while it waits for socket events. Reply
// runs on the tunnel's thread and sends under the same mutex. Initialize and
// Clean belong to the module thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PGEpoll.h"
#include "PGThread.h"
#include "tunnel/service/IPGTunnelHttp.h"

class CPGTunnelHttpReal final : public IPGTunnelHttp {
 public:
  static constexpr unsigned kBufSize = 32768;
  static constexpr unsigned kDefaultPort = 17881;
  // A connection that moved no byte for this long (a request never
  // finished, an answer the client never takes, a kept-alive connection left
  // idle) is closed, so idle clients cannot hold every slot. One whose
  // command the tunnel still works on stays until the tunnel answers.
  static constexpr unsigned kIdleCloseSeconds = 30;

  CPGTunnelHttpReal();
  ~CPGTunnelHttpReal() override;

  int Initialize(unsigned maxConn, unsigned portRange, const PGAddr &listen) override;
  void Clean() override;
  int Reply(unsigned handle, unsigned status, const char *contentType, const char *body,
            unsigned len) override;
  void AbortAll() override;
  void SetTunnel(CPGTunnel *tunnel) override { m_tunnel = tunnel; }

  // The port listened on, 0 when not listening.
  unsigned ListenPort();
  // Runs the server's one-second tick as if that many seconds had passed, on
  // the server thread when it runs (it alone closes the sockets it waits on).
  void TickForTesting(unsigned seconds);

  // Who may use the server (set before Initialize). Every command must carry
  // the token, as the "X-PGTunnel-Token" header or a "token" parameter; a
  // request whose Host is not a loopback name, or that comes from a browser
  // origin not on the list, is closed unanswered. Files need no token.
  void SetAccess(std::string token, std::vector<std::string> origins);
  const std::string &Token() const { return m_token; }
  // A fresh random token (32 hexadecimal digits).
  static std::string NewToken();

  // The content type of a path by its extension ("application/octet-stream"
  // when unknown).
  static const char *ContentType(const char *path);
  // The helper script text.
  static const std::string &Script();
  // "%XX" becomes the byte; any other "%" stays with what follows.
  static void UrlDecode(std::string &text);

 private:
  enum class State { Free, Head, Body, Working, Sending };
  // The request method of a slot's request; None while no request is open.
  enum class Method : unsigned { None = 0, Get = 1, Post = 2, Options = 3 };
  static constexpr Method kNone = Method::None, kGet = Method::Get, kPost = Method::Post,
                          kOptions = Method::Options;
  struct Slot {
    uint16_t stamp = 0;
    State state = State::Free;
    int fd = -1;
    bool wantRead = false, wantWrite = false;
    Method method = kNone;
    unsigned contentLength = 0;
    unsigned lastActive = 0;
    std::string path, param, origin, token;
    std::vector<char> buf;
    unsigned used = 0, offset = 0;
  };
  class ServerThread final : public CPGThread {
   public:
    explicit ServerThread(CPGTunnelHttpReal *owner) : m_owner(owner) {}

   protected:
    void Proc() override { m_owner->ThreadProc(); }

   private:
    CPGTunnelHttpReal *m_owner;
  };

  void ThreadProc();
  void SecondTick();
  void Accept();
  int RecvHead(unsigned index);
  int RecvBody(unsigned index);
  int HeadDone(unsigned index, const std::string &requestLine, const std::string &contentLength,
               const std::string &origin, bool hasOrigin, const std::string &allowHeaders,
               const std::string &host);
  int Complete(unsigned index);
  int Dispatch(unsigned index);
  bool BuildResponse(unsigned index, unsigned status, const char *type, const char *content, unsigned len);
  int SendRest(unsigned index);
  void Ready(Slot &s);
  static void FreeSlot(Slot &s);
  void Close(unsigned index);
  void CloseSocket(int fd);
  void Wake();
  unsigned HandleOf(unsigned index) const { return m_slots[index].stamp + (index << 16); }

  CPGTunnel *m_tunnel = nullptr;
  ServerThread m_thread{this};
  std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::string m_token;
  std::vector<std::string> m_origins;
  bool OriginAllowed(const std::string &origin) const;
  bool TokenOk(const Slot &s) const;
  bool m_running = false;
  unsigned m_second = 0;
  unsigned m_ticksForTesting = 0;  // ticks the server thread still owes TickForTesting
  std::condition_variable m_ticked;
  // The server thread's poll. A connection closed on another thread (Reply,
  // AbortAll) leaves it there, under m_mutex, before its descriptor closes.
  PGEpoll m_poll;
  int m_listen = -1;
  int m_wake = -1;  // an eventfd that ends the server thread's wait
  unsigned m_port = 0;
};
