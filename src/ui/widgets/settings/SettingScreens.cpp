/*
 * Connects two settings pages to their view models. Each constructor fills the table once and
 * refills it on rowsChanged; rowFor turns a record into a cell whose closure calls the view model.
 * A change made in a row thus comes back as a new set of rows, not as an edit of the old ones.
 */
#include "ui/widgets/settings/SettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/settings/SettingCells.h"

#include <QPointer>

// ---- Transfer settings ------------------------------------------------------------------------

SettingTransScreen::SettingTransScreen(std::unique_ptr<SettingTransViewModel> model, QWidget *parent)
    : SettingPage(SettingTransViewModel::kTitle, parent), m_model(std::move(model)) {
  setObjectName(HomeChildNames::className(HomeChild::TransDetail));
  connect(m_model.get(), &SettingTransViewModel::rowsChanged, this, [this] { setRows(m_model->rows()); });
  // The rowFor defined here is reached because the base constructor has finished; the same call
  // made inside SettingPage's constructor would run the base version, which returns null.
  setRows(m_model->rows());
}

QWidget *SettingTransScreen::rowFor(const SettingListModel &record) {
  switch (record.cellType()) {
    case SettingCellType::TwoSelect: {
      auto *row = new SettingTwoSelectCell(m_model->settings());
      row->setModel(record);
      return row;
    }
    case SettingCellType::Popup: {
      auto *row = new SettingPopupCell(m_model->settings());
      row->setModel(record);
      // The guarded pointer makes the closure do nothing once the view model is gone.
      QPointer<SettingTransViewModel> model(m_model.get());
      row->tapPopBtnBlock = [model] {
        if (model) model->rebuild();
      };
      return row;
    }
    case SettingCellType::Button: {
      auto *row = new SettingSetCell;
      row->setModel(record);
      row->tapSwitchBlock = [this] { m_model->chooseDownloadFolder(this); };
      return row;
    }
    // Records of other cell types get no row, since setRows skips null.
    default:
      return nullptr;
  }
}

// ---- Client settings --------------------------------------------------------------------------

SettingDetailScreen::SettingDetailScreen(std::unique_ptr<SettingDetailViewModel> model, QWidget *parent)
    : SettingPage(SettingDetailViewModel::kTitle, parent), m_model(std::move(model)) {
  setObjectName(HomeChildNames::className(HomeChild::SettingDetail));
  m_model->setToastContainer(this);
  connect(m_model.get(), &SettingDetailViewModel::rowsChanged, this, [this] { setRows(m_model->rows()); });
  setRows(m_model->rows());
}

QWidget *SettingDetailScreen::rowFor(const SettingListModel &record) {
  auto *row = new SettingBaseCell;
  row->setModel(record);
  // The record is captured by copy because the closure outlives the reference passed in. The view
  // model therefore receives the record as it was when this row was built.
  row->tapSwitchBlock = [this, record] { m_model->clickSwitch(record); };
  return row;
}
