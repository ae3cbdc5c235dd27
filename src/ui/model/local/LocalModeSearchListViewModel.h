#pragma once
// The LAN search list of local-mode sign-in: runs one LAN discovery, lists
// the devices found and hands the one the user picks back to the sign-in
// form.
//
// The screen shows either the search state (spinner and a state text) or the
// list. It starts searching when shown (searchDevice) and moves to the list
// only when a search finds at least one device; a failed or empty search
// keeps the previous rows. A search that ends, found or not, stops the
// spinner, and its outcome is the one state text (a failure is
// kScanFailed, with no overlay of its own). Rows cannot be selected: a device is chosen with
// its row's button (choose), which calls the select callback and asks the
// screen to close; cancel closes without a choice.
//
// Threading: GUI thread only. The discovery object outlives the view model
// (the application owns it); completions of a scan that arrive after the
// view model is gone are dropped.

#include "network/lan/LanDiscovery.h"
#include "ui/model/local/LocalSearchListModel.h"

#include <QAbstractListModel>
#include <QPointer>

#include <functional>

class LocalModeSearchListViewModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { NameRole = Qt::UserRole + 1, DetailRole, IconRole, MacRole };
  enum class View { Searching, List };

  static inline const QString kSearching = QStringLiteral("正在搜索局域网内的设备");
  static inline const QString kScanFailed = QStringLiteral("扫描设备失败！");
  static inline const QString kNothingFound = QStringLiteral("未搜索到设备");

  using SelectFn = std::function<void(const LocalSearchListModel &chosen)>;

  explicit LocalModeSearchListViewModel(LanDiscovery &discovery, QObject *parent = nullptr);

  void setSelectBlock(SelectFn select) { m_select = std::move(select); }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  // Rows are shown, never selected.
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QHash<int, QByteArray> roleNames() const override;

  View view() const { return m_view; }
  bool isSearching() const { return m_searching; }  // the progress indicator runs
  QString detailText() const { return m_detail; }
  const QList<LocalSearchListModel> &deviceArray() const { return m_devices; }

  void searchDevice();
  void choose(int row);
  void cancel();

 signals:
  void stateChanged();
  void closeRequested();

 private:
  void scanEnded(std::optional<LanReply::Records> records, std::optional<QString> error);

  LanDiscovery &m_discovery;
  SelectFn m_select;
  QList<LocalSearchListModel> m_devices;
  View m_view = View::Searching;
  bool m_searching = false;
  QString m_detail;
};
