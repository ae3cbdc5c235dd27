#pragma once
// Intrusive doubly linked lists shared by the node and the class modules that
// keep the node's objects in lists of their own (a peer's attached objects, a
// group's members).
//
// A PGNodeLink is embedded in its unit and knows the list it is on (null when
// on none) and the unit that embeds it (pOwner, set once by the owner), so a
// class module walking a list can hand the unit back to the node. Linking
// never allocates. A link is on at most one list at a time: pushing a linked
// link first takes it off its list.
//
// Threading: none; the node's section lock guards every list of node units.

struct PGNodeList;

struct PGNodeLink {
  PGNodeLink *pPrev = nullptr;
  PGNodeLink *pNext = nullptr;
  PGNodeList *pList = nullptr;
  void *pOwner = nullptr;
};

struct PGNodeList {
  PGNodeLink *pHead = nullptr;
  PGNodeLink *pTail = nullptr;
};

inline void pgNodeListRemove(PGNodeLink *link) {
  PGNodeList *list = link->pList;
  if (!list) return;
  if (link->pPrev) {
    link->pPrev->pNext = link->pNext;
  } else {
    list->pHead = link->pNext;
  }
  if (link->pNext) {
    link->pNext->pPrev = link->pPrev;
  } else {
    list->pTail = link->pPrev;
  }
  link->pPrev = link->pNext = nullptr;
  link->pList = nullptr;
}

inline void pgNodeListPushTail(PGNodeList *list, PGNodeLink *link) {
  pgNodeListRemove(link);
  link->pPrev = list->pTail;
  link->pNext = nullptr;
  if (list->pTail) {
    list->pTail->pNext = link;
  } else {
    list->pHead = link;
  }
  list->pTail = link;
  link->pList = list;
}

inline void pgNodeListPushHead(PGNodeList *list, PGNodeLink *link) {
  pgNodeListRemove(link);
  link->pNext = list->pHead;
  link->pPrev = nullptr;
  if (list->pHead) {
    list->pHead->pPrev = link;
  } else {
    list->pTail = link;
  }
  list->pHead = link;
  link->pList = list;
}

// The head taken off the list, or null when it is empty.
inline PGNodeLink *pgNodeListPopHead(PGNodeList *list) {
  PGNodeLink *link = list->pHead;
  if (link) pgNodeListRemove(link);
  return link;
}

// The unit that embeds a link, as its owner set it.
template <class Unit>
inline Unit *pgNodeLinkOwner(const PGNodeLink *link) {
  return link ? static_cast<Unit *>(link->pOwner) : nullptr;
}
