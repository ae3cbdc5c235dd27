/*
 * Exercises path splitting and the file and folder helpers of pgUtil.h on a real file system.
 * Tests that touch the disk work in a TempDir of their own, and contents are read back with slurp,
 * so pgFileWrite is not judged by pgFileRead. Two tests change state shared by the whole process,
 * the umask and HOME, and put it back after the calls under test; they should not run beside
 * threads that depend on either.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "pgUtil.h"

namespace pgFileTestFile {  // own names in a unity batch

namespace {

// A file that cannot be opened also gives "", so an empty result alone does not prove that the
// file exists.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct SplitCase {
  const char *path, *folder, *name, *ext;
  friend void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.path; }
};

class PgPathSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PgPathSplitTest, Splits) {
  const auto &c = GetParam();
  // The drive starts as "x" so that the check for "" proves the call wrote to it.
  char drive[8] = "x", folder[kPgPathPartSize], name[kPgPathPartSize], ext[kPgPathExtSize];
  ASSERT_EQ(pgPathSplit(c.path, drive, folder, name, ext), 1u);
  EXPECT_STREQ(drive, "");
  EXPECT_STREQ(folder, c.folder);
  EXPECT_STREQ(name, c.name);
  EXPECT_STREQ(ext, c.ext);
}

// The extension starts at the last dot of the final part and keeps the dot, while a dot in the
// folder, as in "x.d/y", does not count. The slash before the name belongs to neither part. A name
// such as ".cfg" is all extension, and "/" gives the same empty parts as a path with nothing in it
// would.
INSTANTIATE_TEST_SUITE_P(Cases, PgPathSplitTest,
                         ::testing::Values(SplitCase{"/a/b.c.txt", "/a", "b.c", ".txt"},
                                           SplitCase{"x.d/y", "x.d", "y", ""},
                                           SplitCase{"/a/.cfg", "/a", "", ".cfg"},
                                           SplitCase{"plain", "", "plain", ""}, SplitCase{"/", "", "", ""}));

TEST(PgPathSplitTest, CutsLongPartsToTheirBuffers) {
  const std::string longFolder(1500, 'f');
  // 64 characters with the dot, one more than the longest extension that is kept.
  const std::string longExt = "." + std::string(63, 'e');
  const std::string path = longFolder + "/n" + longExt;
  char folder[kPgPathPartSize], name[kPgPathPartSize], ext[kPgPathExtSize];
  ASSERT_EQ(pgPathSplit(path.c_str(), nullptr, folder, name, ext), 1u);
  // The folder is cut to 1023 characters and the call still reports success, whereas an extension
  // that is too long is dropped whole.
  EXPECT_EQ(std::string(folder), std::string(1023, 'f'));
  EXPECT_STREQ(name, "n");
  EXPECT_STREQ(ext, "") << "an extension of 64 characters is dropped";
  const std::string okPath = "/n." + std::string(62, 'e');
  // Outputs the caller does not want may be null. The dot and 62 letters make 63 characters, which
  // still fit.
  ASSERT_EQ(pgPathSplit(okPath.c_str(), nullptr, nullptr, nullptr, ext), 1u);
  EXPECT_EQ(std::string(ext).size(), 63u);
}

TEST(PgFileTest, WriteReadAtOffsets) {
  pgtest::TempDir dir;
  const std::string path = dir.file("f.bin");
  unsigned int len = 5;
  ASSERT_EQ(pgFileWrite(path.c_str(), "hello", &len, kPgFileTruncate), 1u);
  EXPECT_EQ(len, 5u);
  len = 3;
  // An offset of 3 writes over "lo" and runs on past the old end: "hel" stays, and the file grows
  // from 5 to 6 bytes.
  ASSERT_EQ(pgFileWrite(path.c_str(), "XYZ", &len, 3), 1u);
  EXPECT_EQ(slurp(path), "helXYZ");

  char buf[16] = {};
  len = 4;
  ASSERT_EQ(pgFileRead(path.c_str(), buf, &len, 2), 1u);
  // The read adds no terminator, so the string is built from the returned length.
  EXPECT_EQ(std::string(buf, len), "lXYZ");
  len = 16;
  // Only 2 of the 6 bytes lie beyond offset 4. A short read is a success, and len carries the real
  // count.
  ASSERT_EQ(pgFileRead(path.c_str(), buf, &len, 4), 1u);
  EXPECT_EQ(len, 2u) << "the file ended first";
  len = 16;
  // Starting past the end also succeeds, with a length of 0; a return of 0 is what a missing file
  // gives.
  ASSERT_EQ(pgFileRead(path.c_str(), buf, &len, 100), 1u);
  EXPECT_EQ(len, 0u);
  len = 4;
  EXPECT_EQ(pgFileRead(dir.file("missing").c_str(), buf, &len, 0), 0u);

  len = 0;
  // Truncating with nothing to write returns 0 although the file is emptied, so here a caller
  // cannot read 0 as "nothing happened".
  EXPECT_EQ(pgFileWrite(path.c_str(), "", &len, kPgFileTruncate), 0u);
  EXPECT_EQ(slurp(path), "") << "offset -1 with length 0 empties the file";

  len = 2;
  ASSERT_EQ(pgFileWrite(dir.file("new.bin").c_str(), "ab", &len, 0), 1u) << "update creates a missing file";
  EXPECT_EQ(slurp(dir.file("new.bin")), "ab");
}

TEST(PgFileTest, InfoCopyRenameDelete) {
  pgtest::TempDir dir;
  const std::string src = dir.file("src");
  std::string content(10000, 'q');
  // One odd byte among equal ones shows a copy that loses, repeats or shifts part of the content.
  content[4096] = 'Z';
  std::ofstream(src, std::ios::binary) << content;

  uint64_t size = 0;
  char when[32];
  ASSERT_EQ(pgFileInfo(src.c_str(), &size, when, sizeof when), 1u);
  EXPECT_EQ(size, content.size());
  unsigned int y = 0;
  EXPECT_EQ(pgTimeTextParse(when, &y, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_GE(y, 2024u);
  // The time text is 19 characters long, so with the terminator 19 bytes are one too few.
  EXPECT_EQ(pgFileInfo(src.c_str(), &size, when, 19), 0u) << "time does not fit";
  EXPECT_EQ(pgFileInfo("", &size, nullptr, 0), 0u);
  EXPECT_EQ(pgFileInfo(dir.file("none").c_str(), &size, nullptr, 0), 0u);

  ASSERT_NE(pgFileCopy(src.c_str(), dir.file("copy").c_str()), 0u);
  EXPECT_EQ(slurp(dir.file("copy")), content);
  EXPECT_EQ(pgFileCopy(dir.file("none").c_str(), dir.file("copy2").c_str()), 0u);

  ASSERT_EQ(pgFileRename(dir.file("copy").c_str(), dir.file("moved").c_str()), 1u);
  // The old name is gone after the first rename, so a second one has no source.
  EXPECT_EQ(pgFileRename(dir.file("copy").c_str(), dir.file("moved2").c_str()), 0u);
  pgFileDelete(dir.file("moved").c_str());
  EXPECT_EQ(pgFileInfo(dir.file("moved").c_str(), nullptr, nullptr, 0), 0u);
}

TEST(PgDirTest, NewFolderGets0771WhateverTheFileMaskAndKeepsTheMask) {
  pgtest::TempDir dir;
  // The mode must not depend on the umask. Passing 0771 to mkdir alone would give 0751 under 022
  // and 0700 under 077.
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
    const mode_t before = umask(mask);
    const std::string sub = dir.file("m" + std::to_string(mask));
    ASSERT_EQ(pgDirCreate(sub.c_str()), 1u);
    // umask can only be read by setting it, so this one call both restores the old mask and
    // returns the one pgDirCreate left behind.
    const mode_t after = umask(before);
    EXPECT_EQ(after, mask) << "the file mask is left alone";
    struct stat st {};
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    // 07777 strips the file type from st_mode and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0771u) << "mask " << std::oct << mask;
  }
}

TEST(PgDirTest, CreateListAndDelete) {
  pgtest::TempDir dir;
  const std::string sub = dir.file("sub");
  ASSERT_EQ(pgDirCreate(sub.c_str()), 1u);
  EXPECT_EQ(pgDirCreate(sub.c_str()), 1u) << "an existing folder is fine";
  std::ofstream(dir.file("file.txt")) << "12345";
  EXPECT_EQ(pgDirCreate(dir.file("file.txt").c_str()), 0u) << "a file is not a folder";
  EXPECT_EQ(pgDirCreate(dir.file("no/such/parent").c_str()), 0u);

  // A null handle reads as the end of the listing.
  EXPECT_EQ(pgDirRead(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(pgDirOpen(dir.file("none").c_str()), nullptr);
  PGDir *d = pgDirOpen(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  // A set, because the system returns folder entries in no fixed order.
  std::set<std::string> seen;
  unsigned int isFile = 9, size = 9;
  char name[64], when[32];
  while (pgDirRead(d, &isFile, &size, name, sizeof name, when, sizeof when)) {
    // The size goes in for files only, since a folder's size depends on the file system.
    seen.insert(std::string(name) + (isFile ? ":f" : ":d") + (isFile ? std::to_string(size) : ""));
  }
  pgDirClose(d);
  EXPECT_EQ(seen, (std::set<std::string>{".:d", "..:d", "sub:d", "file.txt:f5"}));

  d = pgDirOpen(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  // Room for two characters and the terminator: longer names such as "file.txt" must be cut and
  // must not overrun.
  char tiny[3];
  while (pgDirRead(d, nullptr, nullptr, tiny, sizeof tiny, nullptr, 0))
    EXPECT_LE(std::string(tiny).size(), 2u);
  pgDirClose(d);

  pgDirDelete(sub.c_str());
  struct stat st {};
  EXPECT_NE(stat(sub.c_str(), &st), 0);
}

TEST(PgDirTest, DownloadFolderUnderHome) {
  pgtest::TempDir dir;
  const char *oldHome = getenv("HOME");
  // setenv may invalidate the pointer getenv returned, so the value is copied first. After that,
  // oldHome serves only to tell whether HOME was set at all.
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  char buf[512];
  // The three results are collected first and checked once HOME is back, so that no failing check
  // can leave the changed value behind.
  const unsigned int ok = pgDirDownload(buf, sizeof buf);
  const unsigned int tooSmall = pgDirDownload(buf, 4);
  unsetenv("HOME");
  const unsigned int noHome = pgDirDownload(buf, sizeof buf);
  if (oldHome) setenv("HOME", saved.c_str(), 1);

  EXPECT_EQ(ok, 1u);
  EXPECT_EQ(tooSmall, 0u);
  EXPECT_EQ(noHome, 0u);
  struct stat st {};
  // Nothing in the test makes this folder, so pgDirDownload must have created it.
  EXPECT_EQ(stat(dir.file("download").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(pgSelfPath(buf, sizeof buf), 0u);
}

}  // namespace

}  // namespace pgFileTestFile
