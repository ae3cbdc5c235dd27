/*
 * Checks the naming rules shared by the rename, new folder and group space dialogs.
 * NameRule::check takes the dialog, the typed text and the current name, and returns an outcome
 * with the message to show. The tables fix both, because the same mistake is worded differently
 * from dialog to dialog. The remaining tests cover the helpers for safe names, extensions and
 * trimming.
 */
#include "ui/model/kit/NameRule.h"

#include <gtest/gtest.h>
#include <QStringList>

namespace {

using O = NameCheck::Outcome;
using D = NameDialog;

struct Case {
  D dialog;
  QString text;
  QString current;
  NameCheck expected;
};

// Compares the whole NameCheck, so a right outcome with a wrong message fails too.
void runTable(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(NameRule::check(c.dialog, c.text, c.current), c.expected);
  }
}

const QString kSpaces3 = QStringLiteral("   ");

TEST(NameRuleTest, RenameTable) {
  // The cases fix the order of the checks. " \n\t" gets the blank-name message although control
  // characters are forbidden, so blankness is tested first. An unchanged "a.txt" reports SameName.
  // Comparison is exact: " a.txt" is a new name, and "a.TXT" counts as a changed extension.
  runTable({
      {D::Rename, "", "a.txt", {O::Ignore, {}}},
      {D::Rename, ".cache", "a.txt", {O::Refuse, "文件名禁止包含特殊字符"}},
      {D::Rename, kSpaces3, "a.txt", {O::Refuse, "请尽量不要以空格来命名文件和文件夹"}},
      {D::Rename, " \n\t", "a.txt", {O::Refuse, "请尽量不要以空格来命名文件和文件夹"}},
      {D::Rename, "a.txt", "a.txt", {O::SameName, "文件重命名成功"}},
      {D::Rename, "a:b.txt", "a.txt", {O::Refuse, "文件名禁止包含特殊字符"}},
      {D::Rename, "b.txt", "a.txt", {O::Accept, {}}},
      {D::Rename, " a.txt", "a.txt", {O::Accept, {}}},
      {D::Rename, "a.doc", "a.txt", {O::ConfirmExtension, "确认更改文件类型?"}},
      {D::Rename, "a", "a.txt", {O::ConfirmExtension, "确认更改文件类型?"}},
      {D::Rename, "a.TXT", "a.txt", {O::ConfirmExtension, "确认更改文件类型?"}},
      {D::Rename, "一个非常非常非常非常非常非常非常长的文件名字.txt", "a.txt", {O::Accept, {}}},
  });
}

TEST(NameRuleTest, NewFolderTable) {
  runTable({
      {D::NewFolder, "", {}, {O::Ignore, {}}},
      {D::NewFolder, ".cache", {}, {O::Refuse, "文件名禁止包含特殊字符"}},
      {D::NewFolder, kSpaces3, {}, {O::Refuse, "请尽量不要以空格来命名文件夹"}},
      {D::NewFolder, "a:b", {}, {O::Refuse, "禁止包含特殊字符"}},
      {D::NewFolder, "照片 2024", {}, {O::Accept, {}}},
      {D::NewFolder, "x.tar.gz", {}, {O::Accept, {}}},
  });
}

TEST(NameRuleTest, GroupSpaceTables) {
  const QString twenty(20, QLatin1Char('g'));
  // 21 characters in all, 1 + 19 + 1. It is refused although trimming would leave 19, so the limit
  // of 20 applies to the text as typed.
  const QString nineteenPadded = QStringLiteral(" ") + QString(19, QLatin1Char('g')) + QStringLiteral(" ");
  runTable({
      {D::NewGroupSpace, "", {}, {O::Ignore, {}}},
      {D::NewGroupSpace, ".g", {}, {O::Refuse, "文件名禁止包含特殊字符"}},
      {D::NewGroupSpace, kSpaces3, {}, {O::Refuse, "请尽量不要以空格来命名群组"}},
      {D::NewGroupSpace, "a|b", {}, {O::Refuse, "禁止包含特殊字符"}},
      {D::NewGroupSpace, twenty, {}, {O::Accept, {}}},
      {D::NewGroupSpace, twenty + "g", {}, {O::Refuse, "群组名称不可超过20个字符"}},
      {D::RenameGroupSpace, "", "家人", {O::Ignore, {}}},
      {D::RenameGroupSpace, ".g", "家人", {O::Refuse, "禁止包含特殊字符"}},
      {D::RenameGroupSpace, kSpaces3, "家人", {O::Refuse, "请尽量不要以空格来命名群组"}},
      {D::RenameGroupSpace, "家人", "家人", {O::SameName, "文件重命名成功"}},
      {D::RenameGroupSpace, "家<人>", "家人", {O::Refuse, "禁止包含特殊字符"}},
      {D::RenameGroupSpace, nineteenPadded, "家人", {O::Refuse, "群组名称不可超过20个字符"}},
      {D::RenameGroupSpace, "朋友.doc", "家人", {O::Accept, {}}},
  });
}

TEST(NameRuleTest, EveryForbiddenCharacterIsRefusedInEveryDialog) {
  QStringList bad;
  for (QChar c : NameRule::kForbidden) bad << QStringLiteral("a") + c + QStringLiteral("b");
  // The NUL is joined as a QChar because a plain C string converted to QString would end at it.
  bad << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "a\nb"
      << "a\rb"
      << "a\tb" << QStringLiteral("a") + QChar(0x7f);
  for (D dialog : {D::Rename, D::NewFolder, D::NewGroupSpace, D::RenameGroupSpace}) {
    for (const QString &name : bad) {
      SCOPED_TRACE(name.toStdString());
      // The current name "x" matches none of the bad names, so no case can end as SameName before
      // the character check.
      EXPECT_EQ(NameRule::check(dialog, name, "x").outcome, O::Refuse);
    }
  }
}

TEST(NameRuleTest, DotNamesNeverPass) {
  for (const char *name : {".", "..", "../x", "./"}) {
    EXPECT_EQ(NameRule::check(D::NewFolder, name).outcome, O::Refuse) << name;
    EXPECT_EQ(NameRule::check(D::Rename, name, "a").outcome, O::Refuse) << name;
  }
}

TEST(NameRuleTest, SafeNamesAreSinglePathComponents) {
  // ".hidden" passes here although the dialogs refuse a leading dot: isSafeName only asks for a
  // single path component without control characters.
  for (const char *ok : {"a", "a.txt", ".hidden", "照片", "a b"}) EXPECT_TRUE(NameRule::isSafeName(ok)) << ok;
  for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                             QStringLiteral("a\\b"), QStringLiteral("a") + QChar(0), QStringLiteral("a\nb")})
    EXPECT_FALSE(NameRule::isSafeName(bad)) << bad.toStdString();
}

TEST(NameRuleTest, ExtensionsAndTrimming) {
  EXPECT_EQ(NameRule::extensionOf("a.tar.gz"), "gz");
  EXPECT_EQ(NameRule::extensionOf("a"), "");
  // The dot belongs to the folder "dir.v1", so the last component "a" has no extension.
  EXPECT_EQ(NameRule::extensionOf("dir.v1/a"), "");
  EXPECT_EQ(NameRule::extensionOf("a."), "");
  EXPECT_EQ(NameRule::trimSpacesAndTabs(" \t家人 \t"), "家人");
  EXPECT_EQ(NameRule::trimSpacesAndTabs("\n家人"), "\n家人") << "only spaces and tabs";
}

}  // namespace
