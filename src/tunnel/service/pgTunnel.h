/*
 * pgTunnel.h: the tunnel engine's exported C interface, the one door the
 * application uses to drive the engine that runs inside its process.
 *
 * Every entry point acts on the one process-wide tunnel module. The module
 * serialises them with one API lock: at most one command is in flight from
 * these functions at a time, and every command waits for the engine's answer
 * (up to 12000 ms unless stated). Any thread may call them, concurrently.
 *
 * Return codes (signed 32-bit; pgTunnelStop returns nothing):
 *     0     success
 *    -1     a lock could not be taken; the start failed; the command could
 *           not be posted, or its answer lacked the command's name, a field
 *           or a status 200
 *    -2     a bad argument (a required output missing, a value rejected)
 *    -6     the engine is not running or is stopping
 *   -12     no answer within the time-out
 *   -14     all 16 call slots are busy
 *  -256     pgTunnelSysInfoGet: no system-information text
 *    -N     the command's answer carried "result" N
 * pgTunnelStart also returns the tunnel's own negative initialisation code.
 *
 * Texts are NUL-terminated; a null text counts as the empty text unless an
 * entry point says otherwise. Single-text output buffers have no size
 * argument: callers give 256 bytes, and the engine never writes more. Record
 * fields are filled within their widths and always NUL-terminated.
 */
#ifndef PG_TUNNEL_H
#define PG_TUNNEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a single-text output buffer the application hands over. */
#define PG_TUNNEL_TEXT_BUF 256

/* Engine log lines: a 32-bit level and the text. */
typedef void (*PGTunnelLogCallback)(unsigned int level, const char *text);
/* Engine events: the event number and its parameter text (JSON). */
typedef void (*PGTunnelEventCallback)(unsigned int event, const char *param);

/* What the engine knows of one peer (452 bytes, no padding). */
typedef struct PGTunnelPeerInfo {
  char peerid[128];
  unsigned int type;
  char addrlocal[64];
  char addrremote[64];
  char tunnellocal[64];
  char tunnelremote[64];
  char privremote[64];
} PGTunnelPeerInfo;

/* One connection entry of the tunnel table (264 bytes, no padding). */
typedef struct PGTunnelCnntInfo {
  char peerid[128];
  unsigned int type;
  unsigned int encrypt;
  char listenaddr[64];
  char clientaddr[64];
} PGTunnelCnntInfo;

/* A sized text buffer: capacity, then that many bytes. An answer is copied
 * with at most capacity - 1 characters and a NUL; capacity 0 copies nothing. */
typedef struct PGTunnelBuf {
  unsigned int capacity;
  char data[1];
} PGTunnelBuf;

/* Start-up and shutdown (they wait for the lock in 10 ms steps). */
int pgTunnelCallbackSet(PGTunnelEventCallback callback);
/* A configuration text used when no configuration file can be read (at
 * least 8 characters, else -2). */
int pgTunnelParamSet(const char *param);
/* Starts the tunnel module with its configuration file and the
 * system-information text (OML); reserved is stored and never read. Blocks
 * until the engine reports its initialisation; 0 at once when it runs. */
int pgTunnelStart(const char *cfgPath, const char *sysInfo, void *reserved, PGTunnelLogCallback log);
/* Stops the module; afterwards every command answers -6. */
void pgTunnelStop(void);
/* Opens the engine's log under its home folder and writes the
 * system-information text of that home into out (size bytes). */
int pgTunnelSysInfoGet(const char *cfgPath, char *out, unsigned int size);

/* Commands (-6 while the engine does not run). */
int pgTunnelNetCardSet(const char *name);
int pgTunnelVersionGet(char *version);
int pgTunnelStatusGet(unsigned int option, int *status);
int pgTunnelDomainSet(const char *passcode);
int pgTunnelDomainGet(char *domain);
int pgTunnelCommentSet(const char *comment);
int pgTunnelCommentGet(char *comment);
int pgTunnelTunnelSet(const char *passcode, const char *comment);
int pgTunnelPeerInfoGet(const char *peerId, PGTunnelPeerInfo *info);
/* Adds a connection entry: the engine listens on clientAddr and forwards each
 * accepted connection to listenAddr on the peer's side; the answer's client
 * address goes to clientAddrOut (-2 when it is null). */
int pgTunnelConnectAdd(const char *session, const char *peerId, unsigned int type, unsigned int encrypt,
                       const char *listenAddr, const char *clientAddr, char *clientAddrOut);
int pgTunnelConnectDelete(const char *session, const char *peerId, unsigned int type, unsigned int encrypt,
                          const char *listenAddr, const char *clientAddr);
/* clientAddr: 64 bytes, in and out. */
int pgTunnelConnectQuery(const char *peerId, unsigned int type, unsigned int encrypt, const char *listenAddr,
                         char *clientAddr);
int pgTunnelConnectLocalDelete(const char *session, const char *clientAddr);
int pgTunnelConnectLocalQuery(const char *clientAddr, PGTunnelCnntInfo *info);
/* timeoutMs 0 waits until the answer comes or the tunnel is cleaned. */
int pgTunnelUserExtend(const char *text, PGTunnelBuf *out, unsigned int timeoutMs);
int pgTunnelPushGet(PGTunnelBuf *out, unsigned int timeoutMs);
int pgTunnelSelfGet(char *self);
int pgTunnelConnectEnum(unsigned int index, PGTunnelCnntInfo *info);
int pgTunnelControl(unsigned int control, const char *param);
int pgTunnelChannelSet(const char *peerId, unsigned int type, const char *param);
/* A negative speed, gate, use or maximum is left out. */
int pgTunnelPeerFwdCfg(int speed, int gate, int use, int maxSess, const char *option);
/* -2 when the peer id is null, empty or over 127 characters, or the
 * information is null or over 255 characters. */
int pgTunnelPeerAuthSet(const char *peerId, const char *info);
int pgTunnelPeerAuthReply(const char *handle, unsigned int error, const char *param);

/* Stand-alone helpers (no lock). */
int pgTunnelExeCmd(void);
int pgTunnelInstWrite(void);
int pgTunnelInstRead(void *reserved, int deleteFlag);

#ifdef __cplusplus
}
#endif

#endif /* PG_TUNNEL_H */
