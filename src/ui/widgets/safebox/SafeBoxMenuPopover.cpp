/*
 * Fills a fixed-width pop-over with two buttons that start the password change and the reset on
 * the model it owns.
 */
#include "ui/widgets/safebox/SafeBoxMenuPopover.h"

#include <QPushButton>
#include <QVBoxLayout>

SafeBoxMenuPopover::SafeBoxMenuPopover(std::unique_ptr<SafeBoxMenu> model, QWidget *parent)
    : HomeMenuPopover(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("SafeBoxSettingMenu"));
  setFixedWidth(160);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(0);
  m_modify = addItem(SafeBoxMenu::kModify, QStringLiteral("modifyBtn"));
  m_reset = addItem(SafeBoxMenu::kReset, QStringLiteral("resetBtn"));
  layout->addWidget(m_modify);
  layout->addWidget(m_reset);
  connect(m_modify, &QPushButton::clicked, m_model.get(), &SafeBoxMenu::modifyPassword);
  connect(m_reset, &QPushButton::clicked, m_model.get(), &SafeBoxMenu::resetSafeBox);
  // The buttons only call the model, so closing after a choice depends on the model emitting
  // closeRequested.
  connect(m_model.get(), &SafeBoxMenu::closeRequested, this, &QWidget::close);
}
