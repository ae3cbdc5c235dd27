// The in-place rename: the checks, the question before an extension change,
// and what follows each answer.
#include "ui/model/kit/NameRule.h"
#include "ui/model/spaceview/InlineRename.h"

#include "fakes/FakeSpacePorts.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the dialog layer by parking the answer: confirm() logs title and message as one
// string and keeps the callback, so a test plays the user by calling pending with a button code.
// The window flag becomes confirm()'s return value, which tells the caller whether the question
// could be put.
struct AnsweringDialogs : IDialogs {
  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    asked.append(r.title + " " + r.message);
    pending = std::move(done);
    return window;
  }
  bool input(QObject *, const InputRequest &, std::function<void(InputSheet &)>) override { return false; }
  QStringList asked;
  std::function<void(int)> pending;
  bool window = true;
};

// Turns the three hooks into log entries, so one list comparison checks both what ran and in which
// order. The lambdas capture this, so an Outcome has to outlive the hooks it hands out.
struct Outcome {
  QStringList log;
  RenameHooks hooks() {
    return {[this](const QString &t) { log.append("toast " + t); }, [this] { log.append("restore"); },
            [this] { log.append("renamed"); }};
  }
};

class InlineRenameTest : public ::testing::Test {
 protected:
  // The fakes are declared before subject because it takes their addresses; destruction runs in
  // reverse, so they also outlive it.
  spacefakes::FakeSpaceRename rename;
  AnsweringDialogs dialogs;
  InlineRename subject{&rename, &dialogs};
  Outcome out;
};

TEST_F(InlineRenameTest, RefusedNamesToastRestoreAndSendNothing) {
  struct Case {
    QString typed, toast;
  } cases[] = {
      {"a:b.txt", "文件名禁止包含特殊字符"},
      {"a/b.txt", "文件名禁止包含特殊字符"},
      {"line\nbreak.txt", "文件名禁止包含特殊字符"},
      {"..", "文件名禁止包含特殊字符"},
      {".", "文件名禁止包含特殊字符"},
      {".hidden.txt", "文件名禁止包含特殊字符"},  // as the rename dialog refuses it
      {".txt", "文件名禁止包含特殊字符"},
      {"   ", "文件名禁止全部都是空格!"},
      {"\t ", "文件名禁止包含特殊字符"},  // a tab is a control character
      {"", "文件名禁止全部都是空格!"},
  };
  for (const Case &c : cases) {
    // Only the log is emptied per case. The request and question lists keep growing, which lets
    // the two checks after the loop cover all the names at once.
    out.log.clear();
    subject.commit(nullptr, "/docs/old.txt", "old.txt", c.typed, out.hooks());
    EXPECT_EQ(out.log, QStringList({"toast " + c.toast, "restore"})) << c.typed.toStdString();
  }
  EXPECT_TRUE(rename.calls.isEmpty());
  EXPECT_TRUE(dialogs.asked.isEmpty());
}

// The in-place rename and the rename dialog refuse the same names.
TEST(InlineRenameRuleTest, RefusesWhatTheRenameDialogRefuses) {
  for (const QString typed :
       {".profile", ".", "..", ". ", "a:b", "a*b", "tab\tname", "ok.txt", "a.b.c", " lead"}) {
    // Only the Refuse outcome counts as a refusal here; any other outcome of the dialog's check
    // has to match an empty refusal text.
    const bool dialogRefuses =
        NameRule::check(NameDialog::Rename, typed, QStringLiteral("old.txt")).outcome ==
        NameCheck::Outcome::Refuse;
    EXPECT_EQ(!InlineRename::refusal(typed).isEmpty(), dialogRefuses) << typed.toStdString();
  }
}

TEST_F(InlineRenameTest, SameExtensionIsSentExactlyAsTyped) {
  subject.commit(nullptr, "/docs/old.txt", "old.txt", "  新 名字.txt", out.hooks());
  ASSERT_EQ(rename.calls.size(), 1);
  EXPECT_EQ(rename.calls[0].path, "/docs/old.txt");
  EXPECT_EQ(rename.calls[0].name, "  新 名字.txt");
  // Sending alone runs no hook; "renamed" appears only once the request's callback reports
  // success.
  EXPECT_TRUE(out.log.isEmpty());
  rename.calls[0].done(true, {});
  EXPECT_EQ(out.log, QStringList({"renamed"}));
}

TEST_F(InlineRenameTest, AFailedRequestRestoresWithoutAMessage) {
  subject.commit(nullptr, "/docs/old.txt", "old.txt", "new.txt", out.hooks());
  // The error text goes in with the failure but must not come out as a toast; the log holds the
  // restore alone.
  rename.calls[0].done(false, "设备错误");
  EXPECT_EQ(out.log, QStringList({"restore"}));
}

TEST_F(InlineRenameTest, AChangedExtensionAsksFirst) {
  // Cancel: the old name comes back.
  subject.commit(nullptr, "/docs/a.txt", "a.txt", "a.md", out.hooks());
  EXPECT_EQ(dialogs.asked, QStringList({"确认更改文件类型? 更改文件类型后，可能导致文件不可用。"}));
  EXPECT_TRUE(rename.calls.isEmpty());
  dialogs.pending(IDialogs::kCancel);
  EXPECT_EQ(out.log, QStringList({"restore"}));
  // A folder without an extension given one also asks; OK sends.
  subject.commit(nullptr, "/docs/dir", "dir", "dir.bak", out.hooks());
  EXPECT_EQ(dialogs.asked.size(), 2);
  dialogs.pending(IDialogs::kOk);
  // One call in total also proves that the cancelled rename above sent nothing.
  ASSERT_EQ(rename.calls.size(), 1);
  EXPECT_EQ(rename.calls[0].name, "dir.bak");
}

TEST_F(InlineRenameTest, NoWindowToAskInSendsNothing) {
  // confirm() now returns false and its callback is never run here, so the restore has to come
  // from commit() itself.
  dialogs.window = false;
  subject.commit(nullptr, "/docs/a.txt", "a.txt", "a.md", out.hooks());
  EXPECT_TRUE(rename.calls.isEmpty());
  EXPECT_EQ(out.log, QStringList({"restore"}));
}

TEST_F(InlineRenameTest, AnAnswerAfterTheRenamerIsGoneIsDropped) {
  auto owned = std::make_unique<InlineRename>(&rename, &dialogs);
  // The extension stays .txt, so the request goes out without a question and is still open when
  // the renamer is destroyed.
  owned->commit(nullptr, "/docs/a.txt", "a.txt", "b.txt", out.hooks());
  owned.reset();
  rename.calls[0].done(true, {});
  EXPECT_TRUE(out.log.isEmpty());
}

}  // namespace
