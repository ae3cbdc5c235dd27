// Device identity: the identifier file in the engine's home, the MAC text
// and the system-information text.
#include "CPGSysUti.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a card that is up and has hasMac set even when its bytes are all zero, so zero addresses
// must be recognised by their value. Callers pass six bytes.
PGNetIf link(const char *name, std::initializer_list<unsigned char> mac, bool loopback = false) {
  PGNetIf c;
  c.name = name;
  c.up = true;
  c.loopback = loopback;
  std::copy(mac.begin(), mac.end(), c.mac);
  c.hasMac = true;
  return c;
}

// The returned source keeps its own copy of the cards and overwrites out on each call. It reports
// success for an empty list too, so "no cards" is not a failed query.
PGNetIfSource machineWith(std::vector<PGNetIf> cards) {
  return [cards](std::vector<PGNetIf> &out) {
    out = cards;
    return true;
  };
}

class CPGSysUtiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the folders of parallel runs and of different tests apart.
    m_home = fs::temp_directory_path() / ("pgsysuti-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_home);
  }
  void TearDown() override { fs::remove_all(m_home); }
  std::string idFile() const { return (m_home / ".pgDevID.id").string(); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next call reads it.
  void writeId(const std::string &text) { std::ofstream(idFile(), std::ios::binary) << text; }
  std::string readId() const {
    std::ifstream f(idFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path m_home;
};

TEST_F(CPGSysUtiTest, MacPrefersEn0ThenTheFirstCardWithAnAddress) {
  struct Case {
    std::vector<PGNetIf> cards;
    const char *want;  // nullptr: none
  };
  // In the first case en0 wins although it is listed last. In the second the loopback is skipped
  // despite its non-zero address, dummy0 for its zero one, and eth1 answers in upper-case digits.
  const Case cases[] = {
      {{link("lo", {0, 0, 0, 0, 0, 0}, true), link("eth0", {0xa, 0xb, 0xc, 1, 2, 3}),
        link("en0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55})},
       "021122334455"},
      {{link("lo", {1, 1, 1, 1, 1, 1}, true), link("dummy0", {0, 0, 0, 0, 0, 0}),
        link("eth1", {0xde, 0xad, 0xbe, 0xef, 0, 1})},
       "DEADBEEF0001"},
      {{link("lo", {1, 1, 1, 1, 1, 1}, true)}, nullptr},
      {{}, nullptr},
  };
  for (const Case &c : cases) {
    CPGSysUti uti(machineWith(c.cards));
    char buf[13];
    bool ok = uti.GetMacAddr(buf, sizeof buf);
    EXPECT_EQ(ok, c.want != nullptr);
    if (ok && c.want) {
      EXPECT_STREQ(buf, c.want);
    }
  }
  CPGSysUti uti(machineWith({link("en0", {1, 2, 3, 4, 5, 6})}));
  char small[12];
  EXPECT_FALSE(uti.GetMacAddr(small, sizeof small));  // 12 digits and the zero need 13
}

TEST_F(CPGSysUtiTest, CreatesTheIdentifierOnceFromTheMac) {
  CPGSysUti uti(machineWith({link("en0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55})}));
  char id[32], again[32];
  ASSERT_TRUE(uti.DevIDGet(m_home.c_str(), id, sizeof id));
  // Twelve digits of the MAC and eight more make 20; regex_match accepts no other text around
  // them.
  EXPECT_TRUE(std::regex_match(id, std::regex("021122334455[0-9A-F]{8}"))) << id;
  // The file holds the bare identifier, since even a trailing newline would make this differ.
  EXPECT_EQ(readId(), id);
  EXPECT_EQ(fs::status(idFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(uti.DevIDGet(m_home.c_str(), again, sizeof again));
  EXPECT_STREQ(again, id);
}

TEST_F(CPGSysUtiTest, IdentifierWithoutAMacIsRandom) {
  CPGSysUti uti(machineWith({}));
  char id[32];
  ASSERT_TRUE(uti.DevIDGet(m_home.c_str(), id, sizeof id));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{20}"))) << id;
}

TEST_F(CPGSysUtiTest, StoredIdentifierCases) {
  struct Case {
    const char *stored;
    bool replaced;
  };
  // Four characters are the shortest text kept, and it need not be hexadecimal. Three or none are
  // replaced by a new identifier of 20 digits.
  for (Case c : {Case{"ABCD", false}, Case{"my-own-id", false}, Case{"ABC", true}, Case{"", true}}) {
    writeId(c.stored);
    CPGSysUti uti(machineWith({}));
    char id[32];
    ASSERT_TRUE(uti.DevIDGet(m_home.c_str(), id, sizeof id)) << c.stored;
    if (c.replaced) {
      EXPECT_EQ(std::strlen(id), 20u) << c.stored;
      EXPECT_EQ(readId(), id);
    } else {
      EXPECT_STREQ(id, c.stored);
    }
  }
}

TEST_F(CPGSysUtiTest, ReplacedIdentifierFileIsOwnerOnlyWhateverItsOldMode) {
  // Opening an existing file for writing leaves its mode alone, so a rewrite in place would keep
  // 0744 or 0777 here instead of the expected 0600.
  for (auto old : {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, fs::perms::all}) {
    writeId("ABC");  // too short: replaced
    fs::permissions(idFile(), old);
    CPGSysUti uti(machineWith({}));
    char id[32];
    ASSERT_TRUE(uti.DevIDGet(m_home.c_str(), id, sizeof id));
    EXPECT_EQ(readId(), id);
    EXPECT_EQ(fs::status(idFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(CPGSysUtiTest, RefusesWhatCannotHoldTheFile) {
  CPGSysUti uti(machineWith({}));
  char id[32];
  // One byte less than the 32 accepted elsewhere is refused, although 20 digits and the zero would
  // fit in 21.
  char small[31];
  EXPECT_FALSE(uti.DevIDGet(m_home.c_str(), small, sizeof small));
  EXPECT_FALSE(uti.DevIDGet(nullptr, id, sizeof id));  // no folder: no fallback elsewhere
  EXPECT_FALSE(uti.DevIDGet("", id, sizeof id));
  // The folder must already exist; it is not created on demand.
  std::string missing = (m_home / "no" / "such").string();
  EXPECT_FALSE(uti.DevIDGet(missing.c_str(), id, sizeof id));
  // The 250 letters, their slash and the 12 characters of "/.pgDevID.id" already make 263, before
  // the home is counted.
  std::string deep = m_home.string() + "/" + std::string(250, 'd');
  EXPECT_FALSE(uti.DevIDGet(deep.c_str(), id, sizeof id));  // path above 255 characters
  // A refused call leaves no identifier behind, not even the one whose only fault was the small
  // buffer.
  EXPECT_FALSE(fs::exists(idFile()));
}

TEST_F(CPGSysUtiTest, SystemInformationText) {
  CPGSysUti uti(machineWith({link("en0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55})}));
  // Brackets delimit the fields of the text, so those inside a value are escaped: ( becomes &A, )
  // &B, { &E and } &F. DEV(1){x} therefore reads DEV&A1&B&Ex&F.
  writeId("DEV(1){x}");
  char text[512];
  ASSERT_TRUE(uti.GetSysInfo(m_home.c_str(), text, sizeof text));
  EXPECT_STREQ(text,
               "(DevID){DEV&A1&B&Ex&F}(MacAddr){021122334455}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}"
               "(OSSpk){}(OSType){Mac OS X}");

  // Without a MAC the field stays in its place with empty braces.
  CPGSysUti noMac(machineWith({}));
  writeId("ABCDEF");
  ASSERT_TRUE(noMac.GetSysInfo(m_home.c_str(), text, sizeof text));
  EXPECT_STREQ(
      text,
      "(DevID){ABCDEF}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){Mac OS X}");
  EXPECT_FALSE(noMac.GetSysInfo(m_home.c_str(), text, 40));  // does not fit
  EXPECT_FALSE(noMac.GetSysInfo(nullptr, text, sizeof text));
}

}  // namespace
