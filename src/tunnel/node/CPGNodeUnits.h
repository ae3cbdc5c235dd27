#pragma once
// Units of the node's extension-instance table (private to the node's sources).

#include <memory>
#include <vector>

#include "tunnel/node/CPGNode.h"

struct CPGNode::ExtInst {
  PGNodeLink link;  // the used list
  void *pInst = nullptr;
  unsigned int uSlot = 0xFFFF;
  unsigned int uValue = 0;
  unsigned int uClass = 0xFFFF;
};
