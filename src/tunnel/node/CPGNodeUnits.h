#pragma once
// Units of the node's multicast, waiter, extension-instance and handle-unit
// tables (private to the node's sources).

#include <memory>
#include <vector>

#include "tunnel/node/CPGNode.h"

struct CPGNode::MCast {
  PGNodeLink allocLink;  // the allocated list
  PGNodeLink ownerLink;  // the owner object's multicast list
  PGNodeLink pendLink;   // the send-pending list
  std::unique_ptr<unsigned int[]> members;
  std::unique_ptr<PGMCastResult[]> results;
  unsigned int uCapacity = 0;
  unsigned int uResultCap = 0;
  unsigned int uCount = 0;
  unsigned int uOwner = 0;
  unsigned int uReported = 0;
  unsigned int uMethod = 0;
  unsigned int uPrio = 4;
  unsigned int uMode = 0;
  unsigned int uParam = 0;
  unsigned int uTimeout = 0xFFFFFFFF;  // 100 ms steps; all ones = none
  unsigned int uTimeCount = 0;
  unsigned int uIndex = 0;

  void init(unsigned int index) {
    uIndex = index;
    allocLink.pOwner = ownerLink.pOwner = pendLink.pOwner = this;
  }
};

struct CPGNode::Waiter {
  PGNodeLink link;  // the used list
  unsigned int uKey = 0;
  unsigned int uTimeout = 0;
  unsigned int uCount = 0;
  unsigned int uValue0 = 0;
  unsigned int uValue1 = 0;
  unsigned int uHandle = 0;
};

struct CPGNode::ExtInst {
  PGNodeLink link;  // the used list
  void *pInst = nullptr;
  unsigned int uSlot = 0xFFFF;
  unsigned int uValue = 0;
  unsigned int uClass = 0xFFFF;
};

// A request (kind 0) or reply (kind 1) on its way to the host.
struct CPGNode::HandleUnit {
  unsigned int uKind = 0;
  unsigned int uObject = 0;
  unsigned int uCode = 0;    // method or error code
  unsigned int uHandle = 0;  // request handle, or the reply's parameter
  unsigned int uParam = 0;   // the request's parameter
  unsigned int uLen = 0;     // 0 for texts
  std::vector<char> buf;     // the data and a terminating zero
};

// Buffers up to this size stay with their unit for reuse.
inline constexpr unsigned int kPGHandleBufKeep = 256;
