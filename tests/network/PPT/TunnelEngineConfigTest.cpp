// The client's engine configuration: the built-in text is the shipped
// PPTunnel.cfg; the file is made in the engine's home folder with that
// folder as the engine's home, private to the user; a placeholder or
// missing rendezvous server, an unreadable or oversized deployment file and
// a folder the text cannot name make no file.
#include "network/PPT/TunnelEngineConfig.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty, so a comparison with real text fails the test and
// nothing crashes.
QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mask keeps just the permission bits. A failing stat gives 0, which matches neither 0600 nor
// 0700, so a missing file cannot pass a mode check.
unsigned modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// ASSERT_TRUE needs a void function and leaves only this helper, so the caller runs on after a
// failed open. Opening for writing truncates, and the destructor of f flushes and closes, so the
// new text is complete on disk when the call returns.
void writeFile(const QString &path, const QByteArray &text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// A usable configuration with a loopback server. "7781" occurs in it once, so the replace calls
// below change the server address and nothing else.
const QByteArray kLoopbackCfg =
    "(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}"
    "(AccountCode){(Prefix){}(Domain){dom}}(Utilize){(LanScanEnable){0}}}";

TEST(TunnelEngineConfigTest, BuiltInTextIsTheShippedConfiguration) {
  const QString shipped = QStringLiteral(DRV_SOURCE_DIR "/src/tunnel/service/PPTunnel.cfg");
  // The comparison is byte for byte, line ends included: a change to either text has to be made in
  // both.
  EXPECT_EQ(QByteArray(TunnelEngineConfig::kBuiltIn), readAll(shipped));
}

TEST(TunnelEngineConfigTest, ServerAddressAndPlaceholders) {
  EXPECT_EQ(TunnelEngineConfig::serverAddress(TunnelEngineConfig::kBuiltIn),
            QStringLiteral("192.0.2.10:7781"));
  // CltAddr holds an address too; the one taken must be the value of SvrAddr.
  EXPECT_EQ(TunnelEngineConfig::serverAddress(kLoopbackCfg), QStringLiteral("127.0.0.1:7781"));
  EXPECT_EQ(TunnelEngineConfig::serverAddress("(Node){(SvrName){x}}"), QString());
  // The value has no closing brace. A cut-off text must give no address at all, not the part that
  // was read.
  EXPECT_EQ(TunnelEngineConfig::serverAddress("(Node){(SvrAddr){1.2.3.4:1"), QString()) << "unterminated";

  // The addresses that count as placeholders come from the blocks reserved for documentation, IPv4
  // and IPv6, with and without a port, and from the reserved "invalid" top-level domain. The false
  // cases hold the edges: the block right after a reserved one, private and loopback addresses,
  // and an ordinary-looking example name.
  const std::pair<const char *, bool> cases[] = {{"192.0.2.10:7781", true},
                                                 {"192.0.2.255:1", true},
                                                 {"198.51.100.7:80", true},
                                                 {"203.0.113.1:9", true},
                                                 {"[2001:db8::1]:7781", true},
                                                 {"2001:db8::5", true},
                                                 {"pgsvr.example.invalid:7781", true},
                                                 {"192.0.3.1:7781", false},
                                                 {"127.0.0.1:7781", false},
                                                 {"10.77.0.11:7781", false},
                                                 {"[::1]:7781", false},
                                                 {"server.example.com:7781", false}};
  for (const auto &[address, placeholder] : cases)
    EXPECT_EQ(TunnelEngineConfig::isPlaceholderAddress(QString::fromLatin1(address)), placeholder) << address;
}

TEST(TunnelEngineConfigTest, HomeGoesInFrontAndMustBeNameable) {
  EXPECT_EQ(TunnelEngineConfig::withHome("(ModeClient){}", QStringLiteral("/data/tunnel")),
            QByteArray("(Home){/data/tunnel}(ModeClient){}"));
  // An empty result means refusal. Braces and parentheses delimit the entries of this text, and
  // brackets and backslashes are refused along with them; nothing is escaped. A relative or empty
  // path fails as well.
  for (const char *bad : {"relative/tunnel", "/data/tun(nel", "/data/tun}nel", "/data/a\\b", "/data/[x]", ""})
    EXPECT_TRUE(TunnelEngineConfig::withHome("(ModeClient){}", QString::fromLatin1(bad)).isEmpty()) << bad;
}

TEST(TunnelEngineConfigTest, WritesAPrivateFileWithTheHomeFolder) {
  QTemporaryDir dir;
  // Neither "data" nor "tunnel" exists yet, so write() has to make both levels.
  const QString home = dir.filePath(QStringLiteral("data/tunnel"));
  const QString source = dir.filePath(QStringLiteral("deploy.cfg"));
  writeFile(source, kLoopbackCfg);
  const TunnelEngineConfig::Result r = TunnelEngineConfig::write(home, source);
  // Checked before the path, so that the reason is already reported when the assertion on the path
  // ends the test.
  EXPECT_EQ(r.error, QString());
  ASSERT_EQ(r.path, home + QStringLiteral("/PPTunnel.cfg"));
  // The deployment text must follow the Home entry unchanged, byte for byte.
  EXPECT_EQ(readAll(r.path), "(Home){" + home.toUtf8() + "}" + kLoopbackCfg);
  // Equality, not a mask: one extra bit for group or others fails the test, for the file as for
  // the folder.
  EXPECT_EQ(modeOf(r.path), 0600);
  EXPECT_EQ(modeOf(home), 0700);
  // Made again from a changed deployment file.
  writeFile(source, QByteArray(kLoopbackCfg).replace("7781", "7782"));
  // The second call finds the file of the first in place. It must replace the content (port 7782
  // instead of 7781) and keep the path.
  ASSERT_EQ(TunnelEngineConfig::write(home, source).path, r.path);
  EXPECT_TRUE(readAll(r.path).contains("127.0.0.1:7782"));
}

TEST(TunnelEngineConfigTest, NoFileWithoutAUsableServer) {
  QTemporaryDir dir;
  const QString home = dir.filePath(QStringLiteral("tunnel"));
  int made = 0;
  // Each call writes a new file, source1.cfg, source2.cfg and so on, so no case overwrites the
  // text of another. The calls run while the table is built, before the first write().
  const auto source = [&](const QByteArray &text) {
    const QString path = dir.filePath(QStringLiteral("source%1.cfg").arg(++made));
    writeFile(path, text);
    return path;
  };
  // An empty templatePath selects the built-in text, whose server is a placeholder. The oversized
  // text is blanks up to one byte over the limit followed by a usable configuration, so its size
  // is the reason to refuse it, not its content.
  const struct {
    const char *name;
    QString templatePath;
    const char *error;
  } cases[] = {
      {"built-in placeholder", QString(), "is a placeholder"},
      {"deployment placeholder", source(QByteArray(kLoopbackCfg).replace("127.0.0.1:7781", "203.0.113.5:1")),
       "is a placeholder"},
      {"no server", source("(ModeClient){(Node){(SvrName){x}}}"), "names no rendezvous server"},
      {"missing file", dir.filePath(QStringLiteral("missing.cfg")), "cannot read"},
      {"oversized file", source(QByteArray(TunnelEngineConfig::kMaxTextBytes + 1, ' ') + kLoopbackCfg),
       "larger than"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home folder: a file left behind by one of them would also fail the
    // checks of those after it.
    const TunnelEngineConfig::Result r = TunnelEngineConfig::write(home, c.templatePath);
    EXPECT_EQ(r.path, QString());
    EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/PPTunnel.cfg")));
  }
  // The deployment text is usable here, so the refusal can come only from the relative home
  // folder.
  EXPECT_TRUE(TunnelEngineConfig::write(QStringLiteral("relative"), source(kLoopbackCfg))
                  .error.contains(QLatin1String("cannot be named")));
}

}  // namespace
