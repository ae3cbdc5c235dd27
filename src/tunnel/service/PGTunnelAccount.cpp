// The account file, the account information of a login and the peer-id forms.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "pgUtil.h"
#include "tunnel/service/PGTunnelCfg.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

using Parser = std::unique_ptr<IPGOMLParser, PGReleaser>;

// The load fills in the full path, and the save derives two sibling names from it: ".tmp" for the
// text being written and ".bak" for the copy of an edited file.
constexpr const char *kAccountFile = "pgTunnel.acc";
constexpr unsigned kReadBack = 1024;
constexpr unsigned kWriteTries = 3;

// A missing value and one longer than max both come back as an empty string. Nothing is cut to
// fit, so callers see either the whole value or none.
std::string accountField(IPGOMLParser *parser, CPGString &doc, const char *path, unsigned max) {
  const char *v = parser->GetContent(&doc, path);
  return v && std::strlen(v) <= max ? std::string(v) : std::string();
}

// Writes the whole text through a temporary file that is synced and renamed
// into place, so a reader never sees a mix of the old and the new text.
bool writeWhole(const std::string &path, const std::string &text) {
  const std::string tmp = path + ".tmp";
  // Mode 0600 keeps a newly created file readable by its owner only, and the rename carries that
  // mode to the final name. O_TRUNC drops what an interrupted earlier write left in the temporary
  // file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from done. An error or a zero result
  // ends it early, and the length check below then reports the failure.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The sync must come before the rename: otherwise a crash could leave the final name pointing at
  // data that never reached the disk.
  const bool ok = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Compares at most the first 1024 bytes: a 300-byte text must read back as exactly 300 equal
// bytes, while for a 2000-byte text only the leading 1024 are compared.
bool readsBack(const std::string &path, const std::string &text) {
  char buf[kReadBack];
  unsigned len = sizeof buf;
  if (!pgFileRead(path.c_str(), buf, &len, 0)) return false;
  const size_t want = text.size() < kReadBack ? text.size() : kReadBack;
  return len == want && std::memcmp(buf, text.data(), want) == 0;
}

// Edits the loaded text in place, so elements other than the two set here stay in the file. A null
// domain leaves the stored one alone unless that is empty, when the configured domain fills it; a
// null comment changes nothing. An empty result means a set failed, and the caller then builds a
// new text.
std::string editedText(IPGOMLParser *parser, const PGTunnelAccountFile &file, const PGTunnelCfg &cfg,
                       const char *domain, const char *comment) {
  CPGString doc(file.raw.c_str());
  const char *newDomain = domain ? domain : file.domain.empty() ? cfg.codeDomain.c_str() : nullptr;
  if (newDomain && !parser->SetConntent(&doc, "AccountCode.Domain", newDomain)) return {};
  if (comment && !parser->SetConntent(&doc, "AccountCode.Comment", comment)) return {};
  return doc.Str();
}

std::string domainOfUser(const std::string &user) {
  const size_t at = user.rfind('@');
  if (at == std::string::npos) return {};
  std::string domain = user.substr(at + 1);
  const size_t colon = domain.rfind(':');
  if (colon != std::string::npos) domain.resize(colon);
  return domain;
}

}  // namespace

int pgTunnelAccountLoad(const std::string &folder, PGTunnelAccountFile &out) {
  out = PGTunnelAccountFile{};
  if (folder.empty() || !pgDirCreate(folder.c_str())) return 0;
  // Set before anything is read, because the save needs the path even when the load fails on a
  // missing, empty or unknown file.
  out.path = folder + "/" + kAccountFile;
  CPGStringValue text;
  if (!CPGTunnelUti::LoadFile(out.path.c_str(), text)) {
    pgTunnelLog("Tunnel: LoadAccountFile, load file invalid, Path=%s", out.path.c_str());
    return 0;
  }
  if (text.Length() == 0) {
    pgTunnelLog("Tunnel: LoadAccountFile, empty file");
    return 0;
  }
  Parser parser(pgOMLParserNew());
  if (!parser) return 0;
  CPGString doc(text);
  const char *root = parser->GetName(&doc, "");
  const std::string name = root ? root : "";
  if (name == "AccountCode") {
    out.kind = PGTunnelAccountKind::Code;
    out.domain = accountField(parser.get(), doc, "AccountCode.Domain", kPGTunnelDomainMax);
    out.comment = accountField(parser.get(), doc, "AccountCode.Comment", kPGTunnelFieldMax);
  } else if (name == "AccountPass") {
    out.kind = PGTunnelAccountKind::Pass;
    out.user = accountField(parser.get(), doc, "AccountPass.User", kPGTunnelFieldMax);
    out.pass = accountField(parser.get(), doc, "AccountPass.Pass", kPGTunnelFieldMax);
    out.comment = accountField(parser.get(), doc, "AccountPass.Comment", kPGTunnelFieldMax);
  } else {
    return 0;
  }
  // The unparsed text is kept for the save, which edits it rather than writing it anew from the
  // fields.
  out.raw = text.Str();
  return 1;
}

int pgTunnelAccountSave(const std::string &folder, const PGTunnelCfg &cfg, PGTunnelAccountKind kind,
                        const char *domain, const char *comment) {
  // Only the code account is ever written; for another kind the call does nothing and still
  // reports success.
  if (kind != PGTunnelAccountKind::Code) return 1;
  Parser parser(pgOMLParserNew());
  if (!parser) return 0;
  PGTunnelAccountFile file;
  const bool loaded = pgTunnelAccountLoad(folder, file) != 0;
  // The path is empty only when the folder is empty or could not be created, so there is nowhere
  // to write. Other load failures go on to a newly built file.
  if (file.path.empty()) return 0;
  std::string text;
  if (loaded && file.kind == PGTunnelAccountKind::Code)
    text = editedText(parser.get(), file, cfg, domain, comment);
  const bool edited = !text.empty();
  if (!edited) {
    CPGStringValue built;
    pgOMLFormat(built, "(AccountCode){(Domain){%s}(Comment){%s}}", domain ? domain : cfg.codeDomain.c_str(),
                comment ? comment : "");
    text = built.Str();
  }
  const std::string backup = file.path + ".bak";
  bool copied = false;
  // A copy is taken only of a file that was loaded and edited, and a backup already present is not
  // overwritten.
  if (edited && !pgFileInfo(backup.c_str(), nullptr, nullptr, 0)) {
    copied = pgFileCopy(file.path.c_str(), backup.c_str()) != 0;
  }
  for (unsigned i = 0; i < kWriteTries; ++i) {
    if (writeWhole(file.path, text) && readsBack(file.path, text)) return 1;
    pgFileDelete(file.path.c_str());
  }
  if (copied) pgFileRename(backup.c_str(), file.path.c_str());
  return 0;
}

int pgTunnelAccountBuild(const std::string &folder, const PGTunnelCfg &cfg, const PGTunnelSysInfo &info,
                         PGTunnelAccountInfo &out) {
  out = PGTunnelAccountInfo{};
  PGTunnelAccountFile file;
  const bool loaded = pgTunnelAccountLoad(folder, file) != 0;
  // The code account is tested first, so it wins when both kinds are enabled. A loaded file counts
  // only if its kind matches the enabled one; otherwise the configuration's values are used.
  if (cfg.accountCode) {
    std::string domain = cfg.codeDomain, comment = cfg.codeComment;
    if (loaded && file.kind == PGTunnelAccountKind::Code) domain = file.domain, comment = file.comment;
    out.kind = PGTunnelAccountKind::Code;
    out.user = domain;
    out.peerId = cfg.codePrefix + info.devId + "@" + domain;
    out.comment = comment;
    return 1;
  }
  if (cfg.accountPass) {
    std::string domain;
    if (loaded && file.kind == PGTunnelAccountKind::Pass) {
      out.peerId = file.user, out.pass = file.pass, out.comment = file.comment;
    } else {
      out.peerId = cfg.passUser, out.pass = cfg.passPass, out.comment = cfg.passComment;
      domain = domainOfUser(cfg.passUser);
    }
    if (out.peerId.empty()) return 0;
    out.kind = PGTunnelAccountKind::Pass;
    out.user = domain;
    return 1;
  }
  return 0;
}

std::string pgTunnelPeerIdShort(const PGTunnelCfg &cfg, const std::string &peerId) {
  std::string id = peerId;
  if (!cfg.codePrefix.empty() && id.compare(0, cfg.codePrefix.size(), cfg.codePrefix) == 0) {
    id.erase(0, cfg.codePrefix.size());
  }
  const size_t at = id.rfind('@');
  if (!cfg.codeDomain.empty() && at != std::string::npos &&
      id.compare(at + 1, cfg.codeDomain.size(), cfg.codeDomain) == 0) {
    id.resize(at);
  }
  return id;
}

std::string pgTunnelPeerIdLong(const PGTunnelCfg &cfg, const std::string &domain, const std::string &peerId) {
  // The server's name is used without prefix or domain, so it passes through unchanged.
  if (peerId == cfg.svrName) return peerId;
  return cfg.codePrefix + peerId + "@" + domain;
}

std::string pgTunnelJsonEscape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int pgTunnelPathInfoRead(const std::string &text, bool remote, PGTunnelPathInfo &out) {
  out = PGTunnelPathInfo{};
  Parser parser(pgOMLParserNew());
  if (!parser) return 0;
  CPGString doc(text.c_str());
  const char *through = parser->GetContent(&doc, ".Through");
  // Through is the one required value. Without it the call fails with out already reset, while
  // other missing values simply become empty strings.
  if (!through) return 0;
  const auto get = [&](const char *path) {
    const char *v = parser->GetContent(&doc, path);
    return v ? std::string(v) : std::string();
  };
  out.through = static_cast<unsigned>(std::strtoul(through, nullptr, 10));
  out.addr = get(remote ? ".AddrRmt" : ".AddrLcl");
  out.addr2 = get(remote ? ".PrivateRmt" : ".TunnelLcl");
  const std::string tunnel = get(remote ? ".TunnelRmt" : ".TunnelLcl");
  // The texts carry a port ("a.b.c.d:p", "[x:..:x]:p"): the kind is the host's.
  char host[kPgHostSize] = {}, port[kPgPortSize] = {};
  const bool split = !tunnel.empty() && pgPaserDomainIPnPort(tunnel.c_str(), host, port);
  // Kind 0 gives "4" and kind 1 gives "6". A missing tunnel address or one that does not split
  // counts as 2, which leaves ipVer empty without failing the call.
  const unsigned kind = split ? pgAddrStrType(host) : 2;
  out.ipVer = kind == 0 ? "4" : kind == 1 ? "6" : "";
  return 1;
}
