/*
 * Wires a session layer to the peer class through an adapter and adds the group class; with a null
 * layer the parts come back unset.
 */
#include "tunnel/class/PGPeerNodeParts.h"

#include "tunnel/class/CPGClassGroup.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/CPGPeerSockets.h"

PGNodeParts pgPeerNodeParts(std::unique_ptr<CPGSocket> layer) {
  PGNodeParts parts;
  if (!layer) return parts;
  parts.peer = std::make_unique<CPGClassPeer>(std::make_unique<CPGPeerSockets>(*layer));
  parts.group = std::make_unique<CPGClassGroup>();
  // Moved last, because the adapter above is built from *layer.
  parts.sock = std::move(layer);
  return parts;
}
