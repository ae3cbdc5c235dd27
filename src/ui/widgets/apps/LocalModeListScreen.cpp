/*
 * Keeps three fixed rows and fills them from the model's records each time it reports a change. A
 * click hands the model only the row's index, and its effect comes back through rowsChanged and
 * render.
 */
#include "ui/widgets/apps/LocalModeListScreen.h"

#include "ui/widgets/apps/SambaMainListView.h"

#include <QBoxLayout>
#include <QLabel>

LocalModeListScreen::LocalModeListScreen(std::unique_ptr<LocalModeListViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("LocalModeListViewController"));
  setAutoFillBackground(true);
  QPalette shade = palette();
  shade.setColor(QPalette::Window, QColor(245, 245, 245));
  setPalette(shade);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->setSpacing(0);
  for (int i = 0; i < 3; ++i) {
    auto *row = new SambaMainListView(this);
    row->tapSwitchBlock = [this, i] { m_model->tapSwitch(i); };
    row->tapCellBlock = [this, i] { m_model->tapRow(i); };
    m_rows << row;
    layout->addWidget(row);
  }
  m_bottom = new SambaMainBottomView(this);
  m_bottom->detailLabel()->setText(LocalModeListViewModel::kGuide);
  m_bottom->userLabel()->setText(QString());
  layout->addWidget(m_bottom);
  layout->addStretch(1);
  m_model->setContainer(this);
  // Connected before load(), so a rowsChanged sent while loading already reaches render, with the
  // three rows in place.
  connect(m_model.get(), &LocalModeListViewModel::rowsChanged, this, &LocalModeListScreen::render);
  m_model->load();
}

LocalModeListScreen::~LocalModeListScreen() = default;

void LocalModeListScreen::readAgain() {
  m_model->readAccount();
}

void LocalModeListScreen::render() {
  const auto &rows = m_model->rows();
  // The row widgets are never added or removed: with two records the third row is hidden, and a
  // fourth record would not be shown.
  for (int i = 0; i < m_rows.size(); ++i) {
    m_rows[i]->setVisible(i < rows.size());
    if (i < rows.size()) m_rows[i]->setLocalModel(rows[i]);
  }
}
