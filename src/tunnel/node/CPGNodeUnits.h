#pragma once
// Units of the node's multicast, waiter and extension-instance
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
