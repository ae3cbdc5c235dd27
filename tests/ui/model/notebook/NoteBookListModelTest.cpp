// The note record: the list decode, the title rule and the time texts.
#include "ui/model/notebook/NoteBookListModel.h"

#include "utils/TzGuard.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A title is the first line that is not blank, trimmed, with reserved characters turned into # and
// at most 15 characters kept. From 15 characters on the dots are added, even when nothing was
// dropped. A text without such a line gets the fixed name.
TEST(NoteBookListModelTest, TheTitleRule) {
  struct Case {
    const char *name;
    QString text;
    QString title;
  };
  // Ten Chinese digits and four letters make 14 characters, the longest title without dots; the e
  // added below makes 15. Characters are counted, not bytes.
  const QString fourteen = QStringLiteral("一二三四五六七八九十abcd");
  const QString fifteen = fourteen + QStringLiteral("e");
  const Case cases[] = {
      {"empty", QString(), QStringLiteral("未知名称")},
      {"blank lines only", QStringLiteral("\n  \n\t\n \n"), QStringLiteral("未知名称")},
      {"spaces only", QStringLiteral("   "), QStringLiteral("未知名称")},
      {"leading blank lines and spaces skipped", QStringLiteral("\n \n  shopping list  \nmilk"),
       QStringLiteral("shopping list")},
      {"14 characters stay whole", fourteen + QStringLiteral("\nrest"), fourteen},
      {"15 characters get the dots though nothing is cut", fifteen, fifteen + QStringLiteral("...")},
      {"19 characters with a colon and a slash among the first 15", QStringLiteral("ab:cd/efghijklmnopq"),
       QStringLiteral("ab#cd#efghijklm...")},
      {"every reserved character", QStringLiteral("\\/:*?<>|\""), QStringLiteral("#########")},
      {"a quotation mark and a bar", QStringLiteral("say \"hi\" | bye"), QStringLiteral("say #hi# # bye")},
      // A family of four joined into one emoji and a flag are one character each.
      {"characters as the user sees them",
       QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x\U0001F1E8\U0001F1F3"
                      "abcdefghijklmno"),
       QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466x\U0001F1E8\U0001F1F3"
                      "abcdefghijkl...")},
      {"only the first line counts", QStringLiteral("first\nsecond"), QStringLiteral("first")},
  };
  for (const Case &c : cases) EXPECT_EQ(NoteBookText::titleOf(c.text), c.title) << c.name;
}

// Checks first which JSON counts as a list, then how single fields are read. A value that is no
// array gives no list at all, which is different from an empty list.
TEST(NoteBookListModelTest, TheListDecode) {
  struct Case {
    const char *name;
    QByteArray json;
    int count;  // -1: not a list
  };
  const Case cases[] = {
      {"not a list", R"({"nid":"1"})", -1},
      {"a text", R"("notes")", -1},
      {"empty", "[]", 0},
      {"entries that are not objects are skipped", R"([1, "x", null, [], {"nid":"a"}, true])", 1},
      {"two notes", R"([{"nid":"a"},{"nid":"b"}])", 2},
  };
  for (const Case &c : cases) {
    // A JSON document has an array or object at its top, so a bare text such as "notes" is wrapped
    // in brackets to parse and taken out again as element 0.
    const QJsonValue data = QJsonDocument::fromJson("[" + c.json + "]").array().at(0);
    const auto notes = NoteBookListModel::listFrom(data);
    // The -1 keeps "no list" apart from a list with 0 notes.
    EXPECT_EQ(notes ? int(notes->size()) : -1, c.count) << c.name;
  }

  // Every field, and what missing or wrong ones read as.
  const auto notes = NoteBookListModel::listFrom(QJsonDocument::fromJson(R"([
      {"nid":"n-1","title":"Groceries","creator":"admin","size":42,"create_at":1700000000,
       "update_at":1700000100.0,"top":1,"extra":"ignored"},
      {"nid":7,"title":null,"size":"42","create_at":true,"top":"1"},
      {"update_at":1e300},
      {"update_at":17000088888888888,"create_at":-5}
  ])")
                                                     .array());
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 4);
  // The first entry has every field in its proper type. 1700000100.0 is a whole number written as
  // a decimal and is read as an integer; the unknown key has no effect.
  const NoteBookListModel &full = notes->at(0);
  EXPECT_EQ(full.nid, QStringLiteral("n-1"));
  EXPECT_EQ(full.title, QStringLiteral("Groceries"));
  EXPECT_EQ(full.creator, QStringLiteral("admin"));
  EXPECT_EQ(full.size, 42);
  EXPECT_EQ(full.create_at, 1700000000);
  EXPECT_EQ(full.update_at, 1700000100);
  EXPECT_EQ(full.top, 1);
  // These three have no key in the JSON and keep their defaults.
  EXPECT_FALSE(full.is_select);
  EXPECT_FALSE(full.selectFlag);
  EXPECT_EQ(full.detail, QString());
  // The second entry has wrong types throughout. Nothing is converted: the text "42" does not
  // become 42, nor true 1. Texts read as absent and numbers as 0.
  const NoteBookListModel &odd = notes->at(1);
  EXPECT_FALSE(odd.nid) << "a number is no identifier";
  EXPECT_FALSE(odd.title);
  EXPECT_FALSE(odd.creator);
  EXPECT_EQ(odd.size, 0);
  EXPECT_EQ(odd.create_at, 0);
  EXPECT_EQ(odd.update_at, 0);
  EXPECT_EQ(odd.top, 0);
  // A JSON number is a double, and 1e300 is far above the largest qint64, about 9.2e18. It has to
  // be rejected before the conversion, which is undefined in C++ for such a value.
  EXPECT_EQ(notes->at(2).update_at, 0) << "a number beyond 64 bits";
  // A time no date text can show (past the year 9999, or before 1970) reads
  // as 0, so the list always has a time to show.
  EXPECT_EQ(notes->at(3).update_at, 0);
  // Negative seconds lie before 1970. The other value, about 1.7e16, does fit into 64 bits, so it
  // takes a range check of its own to turn it into 0.
  EXPECT_EQ(notes->at(3).create_at, 0);
  EXPECT_FALSE(notes->at(3).listTime().isEmpty());
}

// The list is 50 entries over the limit. The nids count up from 0, so a last nid of kMaxNotes - 1
// shows that the front was kept in order and the tail dropped.
TEST(NoteBookListModelTest, AnOversizedListIsCut) {
  QJsonArray many;
  for (int i = 0; i < NoteBookListModel::kMaxNotes + 50; ++i)
    many.append(QJsonObject{{"nid", QString::number(i)}});
  const auto notes = NoteBookListModel::listFrom(many);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), NoteBookListModel::kMaxNotes);
  EXPECT_EQ(notes->last().nid, QString::number(NoteBookListModel::kMaxNotes - 1));
}

// Device times are shown in the machine's own zone.
TEST(NoteBookListModelTest, TimesAreShownInTheMachinesZone) {
  struct Case {
    const char *zone;
    qint64 seconds;
    QString list;
    QString editor;
  };
  // 1700000000 is 2023-11-14 22:13:20 UTC. Shanghai is 8 hours ahead, which gives 06:13 on the
  // next day; Berlin in winter is 1 hour ahead, which gives 23:13 on the same day. The seconds are
  // cut off. Second 0 is a real time too, 08:00 in Shanghai.
  const Case cases[] = {
      {"Asia/Shanghai", 0, QStringLiteral("1970-01-01 08:00"),
       QStringLiteral("上次修改时间: 1970年01月01日 08:00")},
      {"Asia/Shanghai", 1700000000, QStringLiteral("2023-11-15 06:13"),
       QStringLiteral("上次修改时间: 2023年11月15日 06:13")},
      {"Europe/Berlin", 1700000000, QStringLiteral("2023-11-14 23:13"),
       QStringLiteral("上次修改时间: 2023年11月14日 23:13")},
  };
  for (const Case &c : cases) {
    // Made inside the loop, so that each case runs under its own zone and the guard ends before
    // the next one is made.
    testkit::TzGuard zone(c.zone);
    NoteBookListModel note;
    note.update_at = c.seconds;
    EXPECT_EQ(note.listTime(), c.list) << c.zone << " " << c.seconds;
    EXPECT_EQ(note.editorTime(), c.editor) << c.zone << " " << c.seconds;
  }
}

}  // namespace
