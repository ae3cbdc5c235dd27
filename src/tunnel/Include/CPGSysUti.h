#pragma once
// The machine's identity for the rendezvous server: the primary card's MAC
// address, the persistent device identifier in ".pgDevID.id", and the
// system-information text that carries both:
//   (DevID){..}(MacAddr){..}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){Mac OS X}
// Both values are OML-escaped, since the identifier file may hold anything.
//
// The identifier file lives only in the folder the caller gives (the engine's
// home); there is no system-wide fallback. A new identifier is the MAC text
// (12 upper-case hex digits) or, without one, 8 + 4 hex digits of two random
// numbers, followed by 8 hex digits of a random 32-bit number: 20 characters,
// drawn from the operating system's generator.
//
// Results: true / false. Threading: keeps no state; concurrent calls for the
// same folder race on the file like any two writers.

#include <string>

#include "CPGSysNet.h"

class CPGSysUti {
 public:
  static constexpr const char *kDevIdFile = ".pgDevID.id";
  static constexpr unsigned kMaxPath = 255;
  static constexpr unsigned kMinDevIdSize = 32;

  explicit CPGSysUti(PGNetIfSource source = pgNetIfSystem);
  virtual ~CPGSysUti() = default;

  // The primary card's MAC as 12 upper-case hex digits: the card "en0" when
  // there is one, else the first non-loopback card with a non-zero 6-byte
  // link address, in the system's order. True when it fitted.
  bool GetMacAddr(char *buf, unsigned size);
  // Reads, or creates and saves, the identifier in folder. size at least 32.
  // True when buf holds an identifier that is stored in the file.
  bool DevIDGet(const char *folder, char *buf, unsigned size);
  // Reads one file (at most size - 1 bytes, as they are); true for an
  // identifier of at least 4 characters.
  bool DevIDRead(const char *path, char *buf, unsigned size);
  // Writes the identifier as the whole file (mode 0600), reads it back and
  // compares; retries once after deleting the file.
  bool DevIDWrite(const char *path, const char *id);
  // The system-information text of folder's identifier. False when no
  // identifier can be had or the text does not fit.
  bool GetSysInfo(const char *folder, char *buf, unsigned size);

  unsigned CpuMHz() const { return 0; }
  unsigned MemSize() const { return 0; }
  const char *BrwVer() const { return ""; }
  const char *OSVer() const { return ""; }
  const char *OSSpk() const { return ""; }
  const char *OSType() const { return "Mac OS X"; }

 private:
  bool writeOnce(const std::string &path, const char *id);

  PGNetIfSource m_source;
};
