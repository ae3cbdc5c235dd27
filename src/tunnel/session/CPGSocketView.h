#pragma once
// CPGSocketView: what the node asks of a session most often, answered
// without the section lock: the free slots of each priority's send queue
// and the message at the head of each priority's receive queue (its object,
// method and size, once its blocks are in). The file class asks before
// every take and for each transfer of a peer in turn, several times a
// block; under the section lock those asks spun behind the transport's
// intake and the receives, with the node lock held.
//
// The owner publishes a session's answers with the section lock held,
// before it releases it, for every session the hold reached (the table
// notes them), so a reader sees the state of the last release, as it would
// have under the lock: what a hold changed is visible before any event it
// led to reaches the node.
//
// Threading: Init, Clear and Publish with the section lock held (one
// publisher at a time); the readers from any thread, no lock. A session's
// record is a sequence lock of atomics: the publisher makes the count odd
// while it writes, a reader tries again while the count is odd or moved.
// Records live as long as the view: Init makes a larger set when the table
// grows and keeps the outgrown one, which a reader may still be reading.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One priority's answers as published.
struct PGSocketViewPrio {
  uint32_t sendFree = 0;  // free slots of the send queue
  uint32_t object = 0;    // the head message's object and method, when size > 0
  uint32_t method = 0;
  uint32_t size = 0;  // bytes of the head message; 0 while none is complete
  bool operator==(const PGSocketViewPrio &) const = default;
};

class CPGSocketView {
 public:
  CPGSocketView() = default;
  CPGSocketView(const CPGSocketView &) = delete;
  CPGSocketView &operator=(const CPGSocketView &) = delete;

  // Records for count sessions, none named; false when out of memory (the
  // view then names no session).
  bool Init(uint32_t count);
  // No record names a session any more.
  void Clear();
  // The answers of the session at index; id 0 for a free slot.
  void Publish(uint32_t index, uint32_t id, const PGSocketViewPrio (&prio)[4]);

  // -4 when id names no session, else the free slots of prio (0..3).
  int SendFree(uint32_t id, uint32_t prio) const;
  // -4 when id names no session, else the size of the head message of
  // *prio when it matches (object 0 and a method above 0xFFFE match any),
  // 0 when none does; with *prio above 3 the first priority that holds a
  // match, written to *prio.
  int RecvHead(uint32_t id, uint32_t *prio, uint32_t object, uint32_t method) const;

 private:
  struct alignas(64) Record {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> id{0};
    struct Prio {
      std::atomic<uint32_t> sendFree{0}, object{0}, method{0}, size{0};
    } prio[4];
  };
  struct Set {
    uint32_t count = 0;
    std::unique_ptr<Record[]> records;
  };
  struct Snapshot {
    uint32_t id = 0;
    PGSocketViewPrio prio[4];
  };

  // A consistent copy of the record an id names; false when it names none.
  bool read(uint32_t id, Snapshot &out) const;
  void write(Record &r, uint32_t id, const PGSocketViewPrio (&prio)[4]);

  std::atomic<Set *> m_current{nullptr};
  std::vector<std::unique_ptr<Set>> m_sets;  // the current one last (publisher only)
};
