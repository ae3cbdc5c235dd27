/*
 * Checks the sort menu, which ticks one field row and one direction row at a time. Ticking a new
 * row through check returns the combined key, such as "time_desc"; a row that is already ticked,
 * or a tag of no row, returns nothing. forKey goes the other way and restores the ticks from a
 * stored key.
 */
#include "ui/model/kit/SortOrderMenuModel.h"

#include <gtest/gtest.h>
#include <QList>
#include <QStringList>

namespace {

using M = SortOrderMenuModel;

// Collects tags in a fixed order, field rows first, so the result does not depend on the order of
// the taps.
QList<int> ticked(const M &m) {
  QList<int> out;
  for (int tag : {M::FileName, M::Time, M::Size, M::Ascending, M::Descending})
    if (m.isChecked(tag)) out.append(tag);
  return out;
}

TEST(SortOrderMenuModelTest, TicksAndTheKeysTheyReport) {
  struct Case {
    const char *name;
    // The two groups are validated separately: a direction tag passed as the field falls back to
    // FileName, and a field tag passed as the order falls back to Ascending.
    int field, order;     // ticked at start
    QList<int> taps;      // rows ticked in turn
    QStringList reports;  // the keys handed on
    QList<int> after;     // the rows ticked at the end
  } cases[] = {
      {"made without settings", M::FileName, M::Ascending, {}, {}, {M::FileName, M::Ascending}},
      {"the ticked row reports nothing",
       M::FileName,
       M::Ascending,
       {M::FileName, M::Ascending},
       {},
       {M::FileName, M::Ascending}},
      {"time while descending, then ascending",
       M::FileName,
       M::Descending,
       {M::Time, M::Ascending},
       {"time_desc", "time_asc"},
       {M::Time, M::Ascending}},
      {"size unticks name and time (ascending)",
       M::Time,
       M::Ascending,
       {M::Size},
       {"size_asc"},
       {M::Size, M::Ascending}},
      {"size unticks name and time (descending)",
       M::FileName,
       M::Descending,
       {M::Size},
       {"size_desc"},
       {M::Size, M::Descending}},
      {"back to the name",
       M::Size,
       M::Descending,
       {M::FileName},
       {"name_desc"},
       {M::FileName, M::Descending}},
      {"a tag of no row", M::FileName, M::Ascending, {105, 0, 112}, {}, {M::FileName, M::Ascending}},
      {"tags of the wrong group tick the first rows",
       M::Ascending,
       M::Time,
       {},
       {},
       {M::FileName, M::Ascending}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    M m(c.field, c.order);
    // Each report combines the new tick with the other group's present one: from name descending,
    // tapping Time gives "time_desc", and Ascending then gives "time_asc".
    QStringList reports;
    for (int tag : c.taps)
      if (const auto key = m.check(tag)) reports.append(*key);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(ticked(m), c.after);
  }
}

TEST(SortOrderMenuModelTest, TheStoredKeyTicksItsRows) {
  struct Case {
    const char *key;
    QList<int> ticked;
  } cases[] = {
      {"name_asc", {M::FileName, M::Ascending}}, {"time_desc", {M::Time, M::Descending}},
      {"size_asc", {M::Size, M::Ascending}},     {"size_desc", {M::Size, M::Descending}},
      {"", {M::FileName, M::Ascending}},         {"cttime_desc", {M::FileName, M::Descending}},
      {"time", {M::Time, M::Ascending}},         {"_desc_desc", {M::FileName, M::Ascending}},
  };
  // Damaged keys fall back part by part: "cttime_desc" loses its unknown field but stays
  // descending, and "time" without a direction becomes ascending. "_desc_desc" ends up ascending,
  // so the direction is not simply read from the end of the text.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const M m = M::forKey(QString::fromUtf8(c.key));
    EXPECT_EQ(ticked(m), c.ticked);
  }
  EXPECT_EQ(M::forKey("time_desc").key(), "time_desc");
}

}  // namespace
