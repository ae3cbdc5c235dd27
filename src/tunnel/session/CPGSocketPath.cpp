// The owner's views of a session's paths (the paths themselves:
// CPGSocketPaths.cpp).

#include "CPGSocket.h"

PGSocketPathView CPGSocket::PathsOf(unsigned sockId) {
  SectionLock lock(*this, OutMode::Keep);
  PGSocketPathView view;
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return view;
  view.paths = u->paths;
  view.current = u->curPath;
  for (uint32_t p = 0; p < 4; ++p) {
    // Can be kPGSockNoPath: adding or removing a path forgets the choice until Select picks again.
    view.prioPath[p] = u->send[p].path;
    view.multiPath[p] = u->send[p].multiPath;
  }
  return view;
}

unsigned CPGSocket::MultiPathOptSet(unsigned sockId, unsigned on) {
  if (!m_initialised) return 0;
  SectionLock lock(*this, OutMode::Keep);
  PGSocketUnit *u = m_table.Unit(sockId);
  if (!u) return 0;
  // This alone does not spread blocks: Select sets a priority's multiPath only when
  // multipathAgreed() holds and its window has stayed limited longer than kPGSockMultiPathHold.
  u->setMultipath(on != 0);
  return 1;
}
