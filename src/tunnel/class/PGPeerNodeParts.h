#pragma once
// The node's built-in class modules over a real session layer, for a node
// that runs in the engine: the peer class, whose session calls go through a
// CPGPeerSockets adapter over the layer, and the group class CPGClassGroup.
//
// Ownership: the parts own the layer and the peer class, the peer class its
// adapter; the layer's transport must outlive the node.

#include <memory>

#include "CPGSocket.h"
#include "tunnel/node/CPGNode.h"

PGNodeParts pgPeerNodeParts(std::unique_ptr<CPGSocket> layer);
