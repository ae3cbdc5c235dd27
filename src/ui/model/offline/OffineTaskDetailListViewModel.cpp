/*
 * Loads a torrent's file list, lets the user check and uncheck files, and writes the difference
 * back as priorities. m_rows holds the current choice and m_loaded the priorities last loaded or
 * saved; the two run parallel by row, and comparing them yields the texts to send. A save runs
 * useSetting, then sendChecked, then saved, one request after the other, with m_saving refusing a
 * second save meanwhile.
 */
#include "ui/model/offline/OffineTaskDetailListViewModel.h"

#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "utils/JsonNumber.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// A value that does not convert to an integer leaves the field at its default.
void readInteger(const QJsonObject &o, const char *key, qint64 &field) {
  if (const auto number = JsonNumber::toInteger<qint64>(o.value(QLatin1String(key)))) field = *number;
}

// An empty list gives an empty text, which the save steps take as nothing to send.
QString joined(const QList<int> &positions) {
  QStringList texts;
  for (int p : positions) texts << QString::number(p);
  return texts.join(QLatin1Char('|'));
}

}  // namespace

BTDetailListModel BTDetailListModel::fromJson(const QJsonObject &file) {
  BTDetailListModel m;
  readInteger(file, "avalilability", m.avalilability);
  readInteger(file, "priority", m.priority);
  readInteger(file, "size", m.size);
  if (const QJsonValue v = file.value(QLatin1String("is_Seed")); v.isBool()) m.is_Seed = v.toBool();
  if (const QJsonValue v = file.value(QLatin1String("progress")); v.isDouble()) m.progress = v.toDouble();
  if (const QJsonValue v = file.value(QLatin1String("name")); v.isString()) m.name = v.toString();
  return m;
}

OffineTaskDetailListViewModel::OffineTaskDetailListViewModel(offline::OfflineServices services,
                                                             Aria2DownloadItem element, QObject *parent)
    : QObject(parent), m_services(services), m_element(std::move(element)) {}

void OffineTaskDetailListViewModel::loadDetailData() {
  if (!m_services.downloads) return;
  QPointer<OffineTaskDetailListViewModel> self(this);
  m_services.downloads->torrentFiles(m_element.gid, [self](std::optional<QJsonValue> reply, const QString &) {
    // A failed or non-array reply leaves the present rows untouched and emits no signal.
    if (!self || !reply || !reply->isArray()) return;
    self->m_rows.clear();
    for (const QJsonValue &file : reply->toArray())
      if (file.isObject()) self->m_rows.append(BTDetailListModel::fromJson(file.toObject()));
    // Rebuilt together with m_rows, so that index i means the same file in both.
    self->m_loaded.clear();
    for (const BTDetailListModel &row : self->m_rows) self->m_loaded.append(row.priority);
    self->updateAllSelected();
    emit self->rowsReloaded();
  });
}

// The row must be valid; both callers see to that. A file loaded with priority 6 goes to 0 when
// unchecked and back to 6 when checked again, so it counts as unchanged; one loaded with 0 goes to
// 1, the value sendChecked sends.
void OffineTaskDetailListViewModel::setChecked(int row, bool on) {
  BTDetailListModel &m = m_rows[row];
  if (!on)
    m.priority = 0;
  else if (!m.checked())
    // A file checked again gets back what it had, or the normal priority.
    m.priority = m_loaded.value(row) > 0 ? m_loaded.value(row) : 1;
}

void OffineTaskDetailListViewModel::tapSelect(int row, bool on) {
  if (row < 0 || row >= m_rows.size()) return;
  setChecked(row, on);
  updateAllSelected();
  emit rowsReloaded();
}

void OffineTaskDetailListViewModel::tapAllSelect(bool on) {
  for (int i = 0; i < m_rows.size(); ++i) setChecked(i, on);
  if (!m_rows.isEmpty()) m_allSelected = on;
  emit rowsReloaded();
}

void OffineTaskDetailListViewModel::updateAllSelected() {
  if (m_rows.isEmpty()) return;
  m_allSelected = std::all_of(m_rows.cbegin(), m_rows.cend(), [](const auto &r) { return r.checked(); });
}

// With loaded priorities 0, 1, 6 and the user checking row 0 and unchecking row 2, this gives "2"
// and checkedIds gives "0".
QString OffineTaskDetailListViewModel::uncheckedIds() const {
  QList<int> positions;
  for (int i = 0; i < m_rows.size(); ++i)
    if (!m_rows.at(i).checked() && m_loaded.value(i) > 0) positions << i;
  return joined(positions);
}

QString OffineTaskDetailListViewModel::checkedIds() const {
  QList<int> positions;
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows.at(i).checked() && m_loaded.value(i) <= 0) positions << i;
  return joined(positions);
}

// With no changes no request is made, yet the save still ends as a success, with its notice and
// the delayed close.
void OffineTaskDetailListViewModel::useSetting() {
  if (!m_services.downloads || m_saving) return;
  m_saving = true;
  const QString unchecked = uncheckedIds();
  if (unchecked.isEmpty()) return sendChecked();
  QPointer<OffineTaskDetailListViewModel> self(this);
  m_services.downloads->setFilePriority(m_element.gid, unchecked, 0, [self](bool ok, const QString &) {
    if (!self) return;
    // Stops here, so the checked files are not sent after a failed first request.
    if (!ok) return self->saved(false);
    self->sendChecked();
  });
}

void OffineTaskDetailListViewModel::sendChecked() {
  const QString checked = checkedIds();
  if (checked.isEmpty()) return saved(true);
  QPointer<OffineTaskDetailListViewModel> self(this);
  m_services.downloads->setFilePriority(m_element.gid, checked, 1, [self](bool ok, const QString &) {
    if (self) self->saved(ok);
  });
}

// Each save ends here, which releases m_saving. After a failure m_loaded stays as it was, so the
// next attempt sends the same differences again.
void OffineTaskDetailListViewModel::saved(bool ok) {
  m_saving = false;
  if (ok) {
    // What was saved is the new starting point.
    for (int i = 0; i < m_rows.size() && i < m_loaded.size(); ++i) m_loaded[i] = m_rows.at(i).priority;
  }
  if (m_services.toasts && m_anchor) m_services.toasts->makeToast(m_anchor, ok ? kSaved : kSaveFailed);
  if (!ok || !m_services.scheduler) return;
  m_services.scheduler->after(kCloseDelayMs, this, [this] { emit closeRequested(); });
}
