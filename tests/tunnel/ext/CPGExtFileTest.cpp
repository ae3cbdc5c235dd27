// The file extension: open modes, reads and writes at 64-bit offsets, the end
// of a file, and a sparse write far beyond it.

#include "tunnel/ext/CPGExtFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../base/TempDir.h"

namespace {

// Opens files in a temporary folder through the extension, moves bytes at explicit offsets, and
// checks the outcome against what the standard library finds on disk. Each test makes its own
// handle with an option string and must close it itself, since the fixture keeps no track of
// handles.
class ExtFileTest : public ::testing::Test {
 protected:
  void *open(const std::string &path, const char *option) {
    void *inst = nullptr;
    // The return value decides, so a refused open yields null whatever was left in inst.
    return ext.OnOpen(&inst, path.c_str(), option, 0, 1, 0) ? inst : nullptr;
  }
  void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  pgtest::TempDir dir;
  CPGExtFile ext;
};

TEST_F(ExtFileTest, ModesOpenCreateOrRefuse) {
  struct Case {
    const char *option;
    // createdOrKept is whether the file exists after the attempt: a refused mode must neither
    // create a file nor alter an existing one.
    bool exists, opens, createdOrKept;
    const char *contentAfter;
  } cases[] = {
      {"(Option){(Mode){1}}", true, true, true, "old"},
      {"(Option){(Mode){1}}", false, false, false, ""},
      {"(Option){(Mode){2}}", true, true, true, "old"},
      {"(Option){(Mode){2}}", false, true, true, ""},
      {"(Option){(Mode){3}}", true, true, true, ""},
      {"(Option){(Mode){0}}", true, false, true, "old"},
      {"(Option){(Mode){4}}", true, false, true, "old"},
      {"(Other){1}", true, false, true, "old"},
      {"", true, false, true, "old"},
  };
  int i = 0;
  for (const Case &c : cases) {
    // A fresh name per case keeps one case's file from satisfying the next.
    const std::string path = dir.file("f" + std::to_string(i++));
    if (c.exists) put(path, "old");
    void *inst = open(path, c.option);
    EXPECT_EQ(inst != nullptr, c.opens) << c.option;
    if (inst) ext.OnClose(inst, 0, 0);
    EXPECT_EQ(std::filesystem::exists(path), c.createdOrKept) << c.option;
    if (c.createdOrKept) {
      std::ifstream in(path, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(content, c.contentAfter) << c.option;
    }
  }
}

TEST_F(ExtFileTest, ReadsAndWritesAtOffsetsInAnyOrder) {
  const std::string path = dir.file("rw");
  void *f = open(path, "(Option){(Mode){2}}");
  ASSERT_TRUE(f);
  std::string b = "world";
  unsigned int len = 5;
  // Writing at 6 first leaves a gap that the second write fills: 6 + 5 = 11 bytes.
  EXPECT_EQ(ext.OnWrite(f, 0, b.data(), &len, 6), 3);
  std::string a = "hello ";
  len = 6;
  EXPECT_EQ(ext.OnWrite(f, 0, a.data(), &len, 0), 3);
  char buf[32];
  len = 11;
  EXPECT_EQ(ext.OnRead(f, 0, buf, &len, 0), 3);
  EXPECT_EQ(std::string(buf, len), "hello world");
  // len is capacity going in and bytes moved coming out, so it is set again before each call.
  len = 32;
  EXPECT_EQ(ext.OnRead(f, 0, buf, &len, 6), 2);  // the end of the file
  EXPECT_EQ(std::string(buf, len), "world");
  len = 8;
  EXPECT_EQ(ext.OnRead(f, 0, buf, &len, 100), 2);
  EXPECT_EQ(len, 0u);
  ext.OnClose(f, 0, 0);
  ext.OnClose(nullptr, 0, 0);
}

TEST_F(ExtFileTest, WriteFarBeyondTheEndLeavesASparseGap) {
  const std::string path = dir.file("sparse");
  void *f = open(path, "(Option){(Mode){3}}");
  ASSERT_TRUE(f);
  // The ull suffix matters: 3 << 30 is 3221225472, too big for a 32-bit int.
  const uint64_t at = 3ull << 30;  // reached in three 1 GiB steps
  std::string tail = "tail";
  unsigned int len = 4;
  ASSERT_EQ(ext.OnWrite(f, 0, tail.data(), &len, at), 3);
  char buf[8] = {};
  len = 8;
  // Four bytes of gap plus four of tail fill the buffer exactly, so the answer is 3, not 2.
  EXPECT_EQ(ext.OnRead(f, 0, buf, &len, at - 4), 3);
  // The explicit length 8 keeps the leading NULs, which would otherwise end the string at once.
  EXPECT_EQ(std::string(buf, len), std::string("\0\0\0\0tail", 8));
  ext.OnClose(f, 0, 0);
  EXPECT_EQ(std::filesystem::file_size(path), at + 4);
}

}  // namespace
