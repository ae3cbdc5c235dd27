#pragma once
// The storage page ("存储管理", QZMemorySettingViewController) and the disk
// health check:
//
// QZDiskDetailInfoView     one disk row of the page (bay, capacity, model,
//                          serial number, temperature).
// QZSettingDiskInfoView    the page's content: the device's picture, the RAID
//                          area, the disk rows (two to a line) and the
//                          administrator's two buttons and the RAID help.
// QZMemorySettingPage      the page; it reads the device while shown.
// QZDiskDetectionListItem  one card of the health check.
// QZDiskDetectionListVC    the health-check window (window-modal): the cards
//                          and the cancel button; closing it stops the reads.
//
// The widgets only draw their models and forward input. Threading: GUI
// thread.

#include "ui/model/settings/storage/QZDiskDetectionListViewModel.h"
#include "ui/model/settings/storage/QZMemorySettingViewModel.h"
#include "ui/widgets/settings/SettingPage.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The six labels of a disk, one under the other, shared by the page's rows
// and the health check's cards.
struct DiskLabels {
  QLabel *nameLabel = nullptr, *capacityLabel = nullptr, *prodectLabel = nullptr, *snLabel = nullptr,
         *temperatureLabel = nullptr, *statusLabel = nullptr;
  void makeLabels(QWidget *parent, QVBoxLayout *layout);
  // Everything but the bay name and the status.
  void fillDisk(const QZMemorySettingDiskDetailModel &disk);
};

class QZDiskDetailInfoView : public QWidget, public DiskLabels {
  Q_OBJECT
 public:
  explicit QZDiskDetailInfoView(QWidget *parent = nullptr);
  void setModel(const QZMemorySettingDiskDetailModel &disk, const StorageModelFacts &facts);
};

class QZSettingDiskInfoView : public QWidget {
  Q_OBJECT
 public:
  explicit QZSettingDiskInfoView(QZMemorySettingViewModel *model, QWidget *parent = nullptr);
  void refresh();

  QLabel *diskImage, *raidModel, *raidModelTip, *lvmTip, *raidDetailLabel, *rightModel, *rightDetail;
  QPushButton *dataCheckBtn, *diskCheckBtn, *helpBtn;
  QWidget *diskModelView;
  QList<QZDiskDetailInfoView *> rows;

 private:
  QZMemorySettingViewModel *m_model;
  QGridLayout *m_rows;
};

class QZMemorySettingPage : public SettingPage {
  Q_OBJECT
 public:
  // The health check is made from these services when asked for.
  QZMemorySettingPage(std::unique_ptr<QZMemorySettingViewModel> model, StorageServices services,
                      QWidget *parent);
  QZMemorySettingViewModel &viewModel() { return *m_model; }
  QZSettingDiskInfoView *infoView() const { return m_info; }
  // The open health check, if any.
  class QZDiskDetectionListVC *healthCheck() const {
    return m_check;
  }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  void openHealthCheck(const QList<QZMemorySettingDiskDetailModel> &disks);

  std::unique_ptr<QZMemorySettingViewModel> m_model;
  StorageServices m_services;
  QPointer<QZSettingDiskInfoView> m_info;
  QPointer<class QZDiskDetectionListVC> m_check;
};

class QZDiskDetectionListItem : public QWidget, public DiskLabels {
  Q_OBJECT
 public:
  static constexpr int kSide = 200;
  explicit QZDiskDetectionListItem(QWidget *parent = nullptr);
  void setModel(const QZMemorySettingDiskDetailModel &disk, const QString &bayName);
};

class QZDiskDetectionListVC : public QDialog {
  Q_OBJECT
 public:
  QZDiskDetectionListVC(std::unique_ptr<QZDiskDetectionListViewModel> model, QWidget *parent);
  QZDiskDetectionListViewModel &viewModel() { return *m_model; }
  void refresh();

  QLabel *detailLabel;
  QPushButton *cancelBtn;
  QList<QZDiskDetectionListItem *> items;

 protected:
  void closeEvent(QCloseEvent *event) override;
  void done(int result) override;

 private:
  std::unique_ptr<QZDiskDetectionListViewModel> m_model;
  QGridLayout *m_grid;
};
