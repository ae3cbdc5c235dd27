#pragma once
// The tunnel engine's entry points that the application's glue calls, as a
// table of function pointers with the exported C signatures of
// tunnel/service/pgTunnel.h. The composition root fills it from the engine it
// links (or a test from the fake engine library); an empty table means the
// client runs without an engine.
//
// Threading: the entry points may block for seconds (every command waits for
// the engine's answer); call them off the GUI thread.

#include "tunnel/service/pgTunnel.h"

struct TunnelEngineApi {
  decltype(&pgTunnelStart) start = nullptr;
  decltype(&pgTunnelStop) stop = nullptr;
  decltype(&pgTunnelVersionGet) versionGet = nullptr;
  decltype(&pgTunnelCommentGet) commentGet = nullptr;
  decltype(&pgTunnelStatusGet) statusGet = nullptr;
  decltype(&pgTunnelPeerInfoGet) peerInfoGet = nullptr;
  decltype(&pgTunnelPeerAuthSet) peerAuthSet = nullptr;
  decltype(&pgTunnelConnectAdd) connectAdd = nullptr;
  decltype(&pgTunnelConnectLocalDelete) connectLocalDelete = nullptr;
  decltype(&pgTunnelConnectLocalQuery) connectLocalQuery = nullptr;
  decltype(&pgTunnelControl) control = nullptr;

  bool isComplete() const {
    return start && stop && versionGet && commentGet && statusGet && peerInfoGet && peerAuthSet &&
           connectAdd && connectLocalDelete && connectLocalQuery && control;
  }
};

// The table of the entry points linked into this program, by name. Only
// defined where an engine library is linked:
//   TunnelEngineApi api = TUNNEL_ENGINE_API_LINKED();
#define TUNNEL_ENGINE_API_LINKED()                                                                    \
  TunnelEngineApi {                                                                                   \
    &pgTunnelStart, &pgTunnelStop, &pgTunnelVersionGet, &pgTunnelCommentGet, &pgTunnelStatusGet,      \
        &pgTunnelPeerInfoGet, &pgTunnelPeerAuthSet, &pgTunnelConnectAdd, &pgTunnelConnectLocalDelete, \
        &pgTunnelConnectLocalQuery, &pgTunnelControl                                                  \
  }
