#pragma once
// The local-mode page of the tools page: three service rows and the help
// block, drawn from LocalModeListViewModel (which it owns); the rows'
// clicks go to the model. The page reads the device when it is made and
// again when its tab is selected (readAgain).
//
// Threading: GUI thread.

#include "ui/model/apps/LocalModeListViewModel.h"

#include <QList>
#include <QWidget>

#include <memory>

class SambaMainBottomView;
class SambaMainListView;

class LocalModeListScreen : public QWidget {
  Q_OBJECT
 public:
  LocalModeListScreen(std::unique_ptr<LocalModeListViewModel> model, QWidget *parent = nullptr);
  ~LocalModeListScreen() override;

  LocalModeListViewModel *viewModel() const { return m_model.get(); }
  // The tab was selected again: the LAN account is read again.
  void readAgain();

  QList<SambaMainListView *> rowViews() const { return m_rows; }
  SambaMainBottomView *bottomView() const { return m_bottom; }

 private:
  void render();

  std::unique_ptr<LocalModeListViewModel> m_model;
  QList<SambaMainListView *> m_rows;
  SambaMainBottomView *m_bottom;
};
