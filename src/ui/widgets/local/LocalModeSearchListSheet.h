#pragma once
// The LAN search list sheet (370 x 455): a spinner with the search state
// while the LAN is searched, then one row per device found, each with its
// own "选择" button. It draws LocalModeSearchListViewModel and forwards the
// buttons; it closes itself (and is deleted) when the view model asks.
//
// Threading: GUI thread only.

#include <QDialog>
#include <QWidget>

#include <functional>

class FinSpinner;
class LocalModeSearchListViewModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// One row: the device icon, its display name, its address and the choose button.
class LocalModeSearchListCell : public QWidget {
  Q_OBJECT
 public:
  explicit LocalModeSearchListCell(QWidget *parent = nullptr);
  void setContent(const QString &name, const QString &detail, const QString &iconName);
  void setTapSelectBlock(std::function<void()> block) { m_tapSelect = std::move(block); }

  QLabel *nameLabel = nullptr;
  QLabel *detailLabel = nullptr;
  QPushButton *selectBtn = nullptr;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  std::function<void()> m_tapSelect;
  QString m_iconName;
};

class LocalModeSearchListSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 370;
  static constexpr int kHeight = 455;

  // The view model is owned by the sheet.
  LocalModeSearchListSheet(LocalModeSearchListViewModel *model, QWidget *parent);
  LocalModeSearchListViewModel *model() const { return m_model; }

  QWidget *searchView = nullptr;
  FinSpinner *progressView = nullptr;
  QLabel *detailLabel = nullptr;
  QScrollArea *listView = nullptr;
  QPushButton *searchBtn = nullptr;
  QPushButton *cancelBtn = nullptr;
  QList<LocalModeSearchListCell *> cells() const { return m_cells; }

 private:
  void refreshState();
  void rebuildRows();

  LocalModeSearchListViewModel *m_model;
  QStackedWidget *m_stack = nullptr;
  QVBoxLayout *m_rows = nullptr;
  QList<LocalModeSearchListCell *> m_cells;
};
