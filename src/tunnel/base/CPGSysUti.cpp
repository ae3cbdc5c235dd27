/*
 * Produces a device id that stays the same between runs, and a one-line system report that
 * contains it. DevIDGet first tries the id file in the given folder; failing that, it builds an id
 * from the MAC address or random numbers and returns it only once DevIDWrite has saved and
 * verified it. GetSysInfo depends on that id but tolerates a missing MAC address.
 */
#include "CPGSysUti.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGLog.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

// Values are placed between braces in the report, so they are escaped first; a failed escape gives
// an empty value.
std::string omlEscapeText(const char *text) {
  CPGStringValue out;
  if (!pgOMLEscape(text, out)) return std::string();
  return out.Str();
}

std::string devIdPath(const char *folder) {
  std::string path = folder;
  path += '/';
  path += CPGSysUti::kDevIdFile;
  return path;
}

}  // namespace

CPGSysUti::CPGSysUti(PGNetIfSource source) : m_source(std::move(source)) {}

bool CPGSysUti::GetMacAddr(char *buf, unsigned size) {
  if (!buf || size == 0) return false;
  std::vector<PGNetIf> cards;
  if (!m_source(cards)) {
    pgLogPrint(3, "CPGSysUti::GetMacAddr: getifaddrs failed");
    return false;
  }
  const PGNetIf *pick = nullptr;
  for (const auto &c : cards) {
    if (c.kind != PGNetIf::Kind::Link || !c.hasMac || c.loopback) continue;
    bool zero = std::all_of(c.mac, c.mac + 6, [](unsigned char b) { return b == 0; });
    if (zero) continue;
    // A card named en0 wins wherever it stands in the list; otherwise the first usable card is
    // kept.
    if (c.name == "en0") {
      pick = &c;
      break;
    }
    if (!pick) pick = &c;
  }
  if (!pick) {
    pgLogPrint(3, "CPGSysUti::GetMacAddr: no network card with a link address");
    return false;
  }
  const unsigned char *m = pick->mac;
  int n = std::snprintf(buf, size, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  // Twelve hex digits and the terminator need a buffer of at least 13 bytes.
  return n > 0 && unsigned(n) < size;
}

bool CPGSysUti::DevIDRead(const char *path, char *buf, unsigned size) {
  if (!path || !buf || size == 0) return false;
  buf[0] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    pgLogPrint(0, "SysUti: DevIDRead, Read device id failed, path='%s'", path);
    return false;
  }
  std::size_t got = 0;
  // read may deliver less than asked, so it repeats until end of file, an error or a full buffer,
  // with one byte kept for the terminator.
  while (got + 1 < size) {
    ssize_t n = ::read(fd, buf + got, size - 1 - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  buf[got] = '\0';
  if (std::strlen(buf) < 4) {
    pgLogPrint(0, "SysUti: DevIDRead, Read device id is too short, path='%s', id='%s'", path, buf);
    return false;
  }
  pgLogPrint(1, "SysUti: DevIDRead, Read device id success, path='%s', id='%s'", path, buf);
  return true;
}

bool CPGSysUti::writeOnce(const std::string &path, const char *id) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t len = std::strlen(id);
  // An older file keeps its mode through O_CREAT: narrow it every time.
  bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::write(fd, id, len) == ssize_t(len);
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  if (fd >= 0) written = ::close(fd) == 0 && written;
  if (!written) {
    pgLogPrint(0, "SysUti: DevIDWrite, Write device id failed, path='%s'", path.c_str());
    return false;
  }
  // The buffer allows reading one byte more than was written, so a file that is too long shows up:
  // for 20 characters it holds 22 bytes and up to 21 are read.
  std::vector<char> back(len + 2);
  int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = rd >= 0 ? ::read(rd, back.data(), back.size() - 1) : -1;
  if (rd >= 0) ::close(rd);
  if (n < 0) {
    pgLogPrint(0, "SysUti: DevIDWrite, Read device id failed, path='%s'", path.c_str());
    return false;
  }
  back[std::size_t(n)] = '\0';
  if (std::size_t(n) != len || std::memcmp(back.data(), id, len) != 0) {
    pgLogPrint(0, "SysUti: DevIDWrite, Device id save is not match, '%s' != '%s'", back.data(), id);
    return false;
  }
  return true;
}

bool CPGSysUti::DevIDWrite(const char *path, const char *id) {
  if (!path || !id) return false;
  // Each failed attempt unlinks the path, so the second one starts with a new file, and a partial
  // id is not left for a later DevIDRead to accept.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (writeOnce(path, id)) return true;
    ::unlink(path);
  }
  return false;
}

bool CPGSysUti::DevIDGet(const char *folder, char *buf, unsigned size) {
  if (!buf || size < kMinDevIdSize) return false;
  // Only the engine's home holds the file: a fallback into a system folder
  // would be shared by every user of the machine.
  if (!folder || !*folder) {
    pgLogPrint(0, "SysUti: The new device id can not save to '%s'", kDevIdFile);
    return false;
  }
  std::string path = devIdPath(folder);
  if (path.size() > kMaxPath) {
    pgLogPrint(0, "SysUti: The new device id can not save to '%s'", kDevIdFile);
    return false;
  }
  if (DevIDRead(path.c_str(), buf, size)) return true;

  char mac[16] = {};
  char head[16] = {};
  if (GetMacAddr(mac, sizeof mac)) {
    std::snprintf(head, sizeof head, "%s", mac);
  } else {
    // The mask holds the second number to four digits, so the random head has 8 + 4 = 12 digits,
    // as many as a MAC address.
    std::snprintf(head, sizeof head, "%08X%04X", pgOsRand32(), pgOsRand32() & 0xFFFF);
  }
  char id[32];
  // A head of 12 digits plus 8 random ones makes 20 characters, so the caller needs room for 21.
  int n = std::snprintf(id, sizeof id, "%s%08X", head, pgOsRand32());
  if (n <= 0 || unsigned(n) >= size) {
    pgLogPrint(1, "SysUti: Generate a new device id failed");
    return false;
  }
  if (!DevIDWrite(path.c_str(), id)) {
    pgLogPrint(0, "SysUti: The new device id can not save to '%s'", kDevIdFile);
    return false;
  }
  std::memcpy(buf, id, std::size_t(n) + 1);
  return true;
}

bool CPGSysUti::GetSysInfo(const char *folder, char *buf, unsigned size) {
  if (!buf || size == 0) return false;
  char devId[256];
  if (!DevIDGet(folder, devId, sizeof devId)) {
    pgLogPrint(0, "SysUti::GetSysInfo, Get device id failed.");
    return false;
  }
  char mac[32] = {};
  if (!GetMacAddr(mac, sizeof mac)) {
    mac[0] = '\0';
    pgLogPrint(1, "SysUti::GetSysInfo, Get MAC address failed.");
  }
  // The escaped strings are temporaries that live until the end of this statement, which is long
  // enough for snprintf to read them.
  int n = std::snprintf(
      buf, size,
      "(DevID){%s}(MacAddr){%s}(CpuMHz){%u}(MemSize){%u}(BrwVer){%s}(OSVer){%s}(OSSpk){%s}(OSType){%s}",
      omlEscapeText(devId).c_str(), omlEscapeText(mac).c_str(), CpuMHz(), MemSize(), BrwVer(), OSVer(),
      OSSpk(), OSType());
  if (n > 0 && unsigned(n) < size) return true;
  // A report that did not fit is emptied, so the caller never gets a cut one.
  buf[0] = '\0';
  return false;
}
