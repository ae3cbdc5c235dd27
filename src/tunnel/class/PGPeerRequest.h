#pragma once
// Reading the application's request records to the peer class. A request
// comes in one of two forms: size 0 and an OML text of named elements, or a
// binary record of exactly the request's size (text slots must hold their
// terminating zero, numbers are 32-bit host order).

#include <cstdint>
#include <initializer_list>
#include <string>

namespace pgpeer {

// Answered later (a reply goes out on the request's handle), or replied already.
constexpr unsigned int kReqLater = 0xFFFFFFFF;

struct ReqField {
  const char *name;
  unsigned int offset, size;
  bool number;
};

// Reads the fields of a request into out (numbers as decimal text). 0, 2
// for a malformed record, 1 when the parser cannot be made.
unsigned int readRecord(const void *data, unsigned int len, unsigned int recSize,
                        std::initializer_list<ReqField> fields, std::string *out);

// The decimal number of a text (0 when it is none).
unsigned int number(const std::string &text);

// A text slot of a binary record: the text when it ends within the slot.
bool slotText(const uint8_t *d, unsigned int size, std::string &out);

// Named elements of an OML request; false when the parser cannot be made.
bool omlTexts(const void *data, std::initializer_list<const char *> names, std::string *out);

}  // namespace pgpeer
