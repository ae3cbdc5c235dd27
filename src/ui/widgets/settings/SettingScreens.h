#pragma once
// The transfer settings page ("传输设置", SettingTransViewController) and the
// client settings page ("基础设置", SettingDetailViewController): each a
// SettingPage over its view model, which it owns.
//
// Threading: GUI thread.

#include "ui/model/settings/SettingDetailViewModel.h"
#include "ui/model/settings/SettingTransViewModel.h"
#include "ui/widgets/settings/SettingPage.h"

#include <memory>

class SettingTransScreen : public SettingPage {
  Q_OBJECT
 public:
  SettingTransScreen(std::unique_ptr<SettingTransViewModel> model, QWidget *parent);
  SettingTransViewModel &viewModel() { return *m_model; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;

 private:
  std::unique_ptr<SettingTransViewModel> m_model;
};

class SettingDetailScreen : public SettingPage {
  Q_OBJECT
 public:
  SettingDetailScreen(std::unique_ptr<SettingDetailViewModel> model, QWidget *parent);
  SettingDetailViewModel &viewModel() { return *m_model; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;

 private:
  std::unique_ptr<SettingDetailViewModel> m_model;
};
