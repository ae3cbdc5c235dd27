/*
 * Holds the ticked field and order of the sort popover and converts them to and from the stored
 * key. forKey parses a key into the two tags, check moves one tick and key builds the text again.
 */
#include "ui/model/kit/SortOrderMenuModel.h"

namespace {

bool isField(int tag) {
  return tag == SortOrderMenuModel::FileName || tag == SortOrderMenuModel::Time ||
         tag == SortOrderMenuModel::Size;
}

bool isOrder(int tag) {
  return tag == SortOrderMenuModel::Ascending || tag == SortOrderMenuModel::Descending;
}

}  // namespace

// Replacing wrong tags here keeps m_field a field tag and m_order an order tag, which key relies
// on when it falls through to "size" and "_desc".
SortOrderMenuModel::SortOrderMenuModel(int fieldTag, int orderTag)
    : m_field(isField(fieldTag) ? fieldTag : FileName), m_order(isOrder(orderTag) ? orderTag : Ascending) {}

SortOrderMenuModel SortOrderMenuModel::forKey(const QString &key) {
  const QString field = key.section(u'_', 0, 0);
  // Takes all after the first underscore, so "time_desc_x" reads as time ascending.
  const QString order = key.section(u'_', 1);
  const int fieldTag = field == QLatin1String("time")   ? Time
                       : field == QLatin1String("size") ? Size
                                                        : FileName;
  return SortOrderMenuModel(fieldTag, order == QLatin1String("desc") ? Descending : Ascending);
}

bool SortOrderMenuModel::isChecked(int tag) const {
  return tag == m_field || tag == m_order;
}

std::optional<QString> SortOrderMenuModel::check(int tag) {
  // From "name_asc", check(Time) gives "time_asc"; a second check(Time) stops here.
  if (isChecked(tag)) return std::nullopt;
  if (isField(tag))
    m_field = tag;
  else if (isOrder(tag))
    m_order = tag;
  else
    return std::nullopt;
  return key();
}

QString SortOrderMenuModel::key() const {
  // The field reads "time" before "name" before "size", as the rows are asked.
  const QString field = m_field == Time       ? QStringLiteral("time")
                        : m_field == FileName ? QStringLiteral("name")
                                              : QStringLiteral("size");
  return field + (m_order == Ascending ? QStringLiteral("_asc") : QStringLiteral("_desc"));
}
