// The download queue's index of the destinations its listed files hold: files
// entered, moved and dropped one at a time or by task, two spellings of one
// path, a file asking about its own destination, and two files (of two tasks)
// holding one destination.
#include "network/Manager/transfer/download/DestinationIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace DestinationIndexTestFile {  // own names in a unity batch

namespace {

TransferElementPtr fileAt(const QString &path) {
  auto file = std::make_shared<TransferElement>();
  file->savePath = path;
  return file;
}

TaskElementPtr taskOf(const QList<TransferElementPtr> &files) {
  auto task = std::make_shared<TaskElement>();
  task->setTransferArray(files);
  return task;
}

// Files named a, b, c: a at /d/x.bin, b at /d/y.bin, c at /d/x.bin (another
// task's file of a's destination, as a store from before destinations were
// kept apart may give). Each case acts on a fresh index holding those it
// enters, then names what is held.
struct Files {
  TransferElementPtr a = fileAt("/d/x.bin");
  TransferElementPtr b = fileAt("/d/y.bin");
  TransferElementPtr c = fileAt("/d/x.bin");
  TaskElementPtr folder = taskOf({a, b});
  TaskElementPtr other = taskOf({c});
};

struct Case {
  const char *what;
  std::function<void(DestinationIndex &, Files &)> act;
  std::map<QString, bool> held;  // destination: held by any file
  qsizetype entered;
};

TEST(DestinationIndexTest, FilesEnteredMovedAndDropped) {
  const std::vector<Case> cases = {
      {"nothing entered", [](DestinationIndex &, Files &) {}, {{"/d/x.bin", false}}, 0},
      {"a task listed",
       [](DestinationIndex &i, Files &f) { i.addTask(*f.folder); },
       {{"/d/x.bin", true}, {"/d/y.bin", true}, {"/d/z.bin", false}},
       2},
      {"another spelling of one path",
       [](DestinationIndex &i, Files &f) { i.add(*f.a); },
       {{"/d//x.bin", true}, {"/d/./x.bin", true}, {"/d/sub/../x.bin", true}, {"/d/x.bin/", true}},
       1},
      {"a file given a free name",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.move(*f.a, "/d/x_0.bin");
       },
       {{"/d/x.bin", false}, {"/d/x_0.bin", true}, {"/d/y.bin", true}},
       2},
      {"a file entered again at its new savePath",
       [](DestinationIndex &i, Files &f) {
         i.add(*f.a);
         f.a->savePath = QStringLiteral("/d/x_0.bin");
         i.add(*f.a);
       },
       {{"/d/x.bin", false}, {"/d/x_0.bin", true}},
       1},
      {"a savePath changed behind the index counts for nothing",
       [](DestinationIndex &i, Files &f) {
         i.add(*f.a);
         f.a->savePath = QStringLiteral("/d/elsewhere.bin");
       },
       {{"/d/x.bin", true}, {"/d/elsewhere.bin", false}},
       1},
      {"a finished file of a folder dropped",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.drop(*f.a);
       },
       {{"/d/x.bin", false}, {"/d/y.bin", true}},
       1},
      {"a file dropped twice, one never entered",
       [](DestinationIndex &i, Files &f) {
         i.add(*f.b);
         i.drop(*f.a);
         i.drop(*f.b);
         i.drop(*f.b);
       },
       {{"/d/x.bin", false}, {"/d/y.bin", false}},
       0},
      {"two tasks of one destination",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.addTask(*f.other);
       },
       {{"/d/x.bin", true}, {"/d/y.bin", true}},
       3},
      {"one of two tasks of one destination leaves",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.addTask(*f.other);
         i.dropTask(*f.folder);
       },
       {{"/d/x.bin", true}, {"/d/y.bin", false}},
       1},
      {"both leave",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.addTask(*f.other);
         i.dropTask(*f.other);
         i.dropTask(*f.folder);
       },
       {{"/d/x.bin", false}, {"/d/y.bin", false}},
       0},
      {"the second of one destination moved away",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.addTask(*f.other);
         i.move(*f.c, "/d/x_0.bin");
       },
       {{"/d/x.bin", true}, {"/d/x_0.bin", true}},
       3},
      {"the list emptied",
       [](DestinationIndex &i, Files &f) {
         i.addTask(*f.folder);
         i.clear();
       },
       {{"/d/x.bin", false}, {"/d/y.bin", false}},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Files files;
    DestinationIndex index;
    c.act(index, files);
    for (const auto &[destination, held] : c.held) {
      EXPECT_EQ(index.isHeld(destination), held) << qPrintable(destination);
      EXPECT_EQ(index.isHeldKey(DestinationIndex::keyOf(destination)), held) << qPrintable(destination);
    }
    EXPECT_EQ(index.size(), c.entered);
  }
}

// A file asking whether its own destination is held (a finished file put in
// place): only another file's hold counts.
TEST(DestinationIndexTest, AFilesOwnDestinationIsHeldOnlyByAnother) {
  Files f;
  DestinationIndex index;
  index.addTask(*f.folder);
  EXPECT_FALSE(index.isHeld("/d/x.bin", f.a.get()));
  EXPECT_TRUE(index.isHeld("/d/x.bin", f.b.get()));
  EXPECT_TRUE(index.isHeld("/d/y.bin", f.a.get()));
  EXPECT_TRUE(index.isHeld("/d/x.bin", f.c.get()));  // c is not entered: a's hold counts
  index.addTask(*f.other);
  EXPECT_TRUE(index.isHeld("/d/x.bin", f.a.get()));
  EXPECT_TRUE(index.isHeld("/d/x.bin", f.c.get()));
  index.move(*f.c, "/d/x_0.bin");
  EXPECT_FALSE(index.isHeld("/d/x.bin", f.a.get()));
  EXPECT_FALSE(index.isHeld("/d/x_0.bin", f.c.get()));
  EXPECT_TRUE(index.isHeld("/d/x_0.bin", f.a.get()));
}

}  // namespace

}  // namespace DestinationIndexTestFile
