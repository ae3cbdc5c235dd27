#pragma once
// The version page ("版本升级", SettingVersionUpdateVC) with its detail row
// (SettingVersionDetailView: the last check's text and, for an offered
// firmware, the upgrade button), and the upgrade window
// (UpgradeWindowController, registry slot Upgrade) over UpgradeViewModel: a
// firmware offer with its feature panel, or a client offer, then the status
// line and progress bar while the device upgrades.
//
// The page rebuilds its rows and takes the upgrade events each time it is
// shown; a newer client found by its check opens the upgrade window as a
// client offer.
//
// Threading: GUI thread.

#include "ui/model/settings/device/SettingVersionUpdateModel.h"
#include "ui/model/settings/device/UpgradeViewModel.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/settings/SettingPage.h"

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
namespace kit {
class FillView;
}

class SettingVersionDetailView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonHeight = 26;

  explicit SettingVersionDetailView(QWidget *parent = nullptr);
  void setModel(const SettingListModel &record);

  std::function<void()> tapUpdateBlock;

  QLabel *detailLabel;
  QPushButton *updateBtn;
  kit::FillView *lineView;
};

class SettingVersionUpdatePage : public SettingPage {
  Q_OBJECT
 public:
  // registry: where the upgrade window registers (may be null: no window).
  SettingVersionUpdatePage(std::unique_ptr<SettingVersionUpdateModel> model, VersionServices services,
                           WindowRegistryCore *registry, QWidget *parent);
  SettingVersionUpdateModel &viewModel() { return *m_model; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  std::unique_ptr<SettingVersionUpdateModel> m_model;
  VersionServices m_services;
  QPointer<WindowRegistryCore> m_registry;
  int m_rowIndex = 0;
};

class UpgradeWindow : public ShellWindow {
  Q_OBJECT
 public:
  static inline const QString kAutosaveName = QStringLiteral("UpgradeWindow");

  UpgradeWindow(std::unique_ptr<UpgradeViewModel> model, WindowRegistryCore *registry);
  // Brings the registered window forward with this offer, or makes one.
  static UpgradeWindow *open(WindowRegistryCore *registry, VersionServices services,
                             UpgradeViewModel::Offer offer);

  UpgradeViewModel &viewModel() { return *m_model; }

  QLabel *descriptionLabel, *upgradeLabel, *firmTitleLabel, *appTitleImageView;
  QWidget *featurePanel;
  QTextEdit *logsTextView;
  QProgressBar *progressView;
  QPushButton *knowItBtn, *upgradeItBtn, *xBtn;

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void refresh();
  std::unique_ptr<UpgradeViewModel> m_model;
};
