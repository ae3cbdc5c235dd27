#pragma once
// The sort popover's ticks: one row of the field group ("文件名", "时间",
// "大小") and one of the order group ("升序", "降序") is ticked; ticking a
// row unticks the others of its group and gives the key of the file lists'
// stored sort order ("name_asc", "time_desc", ...). The popover neither
// reads nor stores that setting: its owner ticks the rows at start and acts
// on the key.

#include <QString>

#include <optional>

class SortOrderMenuModel {
 public:
  // The rows' tags.
  enum Tag : int {
    FileName = 100,
    Time = 101,
    Size = 102,
    Ascending = 110,
    Descending = 111,
  };
  struct Row {
    Tag tag;
    const char *caption;
  };
  // The field rows, then the order rows, top to bottom.
  static constexpr Row kFieldRows[] = {{FileName, "文件名"}, {Time, "时间"}, {Size, "大小"}};
  static constexpr Row kOrderRows[] = {{Ascending, "升序"}, {Descending, "降序"}};

  // Ticks the given rows (a tag of the wrong group ticks the group's first row).
  explicit SortOrderMenuModel(int fieldTag = FileName, int orderTag = Ascending);
  // The rows that show a stored key ("name_asc" for a key it cannot read).
  static SortOrderMenuModel forKey(const QString &key);

  bool isChecked(int tag) const;
  // Ticks a row: the key when the tick changed something, nothing for a row
  // already ticked or a tag of no row.
  std::optional<QString> check(int tag);
  QString key() const;

 private:
  int m_field;
  int m_order;
};
