/*
 * searchDevice puts the screen into the search state and gives the discovery a completion;
 * scanEnded turns the outcome into rows or a state text, and choose passes one device out through
 * the select callback. Row changes are announced by a model reset, while view, text and spinner
 * changes are announced by stateChanged, so a screen has to follow both.
 */
#include "ui/model/local/LocalModeSearchListViewModel.h"

LocalModeSearchListViewModel::LocalModeSearchListViewModel(LanDiscovery &discovery, QObject *parent)
    : QAbstractListModel(parent), m_discovery(discovery) {}

int LocalModeSearchListViewModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_devices.size());
}

QVariant LocalModeSearchListViewModel::data(const QModelIndex &index, int role) const {
  // Turns away an invalid index, an index of another model and one with a parent, so the row lies
  // within m_devices when at() reads it.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const LocalSearchListModel &device = m_devices.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case NameRole:
      return device.displayName();
    case DetailRole:
      return device.ip;
    case IconRole:
      return device.iconName();
    case MacRole:
      return device.mac;
    default:
      return {};
  }
}

Qt::ItemFlags LocalModeSearchListViewModel::flags(const QModelIndex &index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QHash<int, QByteArray> LocalModeSearchListViewModel::roleNames() const {
  return {{NameRole, "name"}, {DetailRole, "detail"}, {IconRole, "icon"}, {MacRole, "mac"}};
}

void LocalModeSearchListViewModel::searchDevice() {
  m_view = View::Searching;
  m_searching = true;
  m_detail = kSearching;
  emit stateChanged();
  // Becomes null when the view model is destroyed, which lets the completion test for that before
  // it calls scanEnded.
  QPointer<LocalModeSearchListViewModel> self(this);
  m_discovery.startScanDeviceByUdp(
      [self](std::optional<LanReply::Records> records, std::optional<QString> error) {
        if (self) self->scanEnded(std::move(records), std::move(error));
      });
}

void LocalModeSearchListViewModel::scanEnded(std::optional<LanReply::Records> records,
                                             std::optional<QString> error) {
  m_searching = false;
  if (error || !records) {
    // The one message: an overlay of its own would turn a spinner over a
    // search that has ended.
    m_detail = kScanFailed;
    if (!error) {
      beginResetModel();
      endResetModel();
    }
  } else if (records->isEmpty()) {
    m_detail = kNothingFound;
    beginResetModel();
    endResetModel();
  } else {
    // The old rows are dropped only on this path, once there are new ones to show. The change
    // stays inside the reset so that attached views do not keep indexes into the old list.
    beginResetModel();
    m_devices.clear();
    for (const auto &record : *records) m_devices.append(LocalSearchListModel::fromRecord(record));
    endResetModel();
    m_view = View::List;
  }
  emit stateChanged();
}

void LocalModeSearchListViewModel::choose(int row) {
  if (row < 0 || row >= m_devices.size()) return;
  // A copy, so the chosen device stays valid even if the callback leads to a change of m_devices.
  const LocalSearchListModel chosen = m_devices.at(row);
  if (m_select) m_select(chosen);
  emit closeRequested();
}

void LocalModeSearchListViewModel::cancel() {
  emit closeRequested();
}
