#pragma once
// The safe-box row's pop-over menu ("SafeBoxSettingMenu", over SafeBoxMenu):
// change the password or reset the box. A home-window pop-over like the
// account menu: it closes on any click outside it and when its model asks,
// and owns its model.
//
// Threading: GUI thread.

#include "ui/model/safebox/SafeBoxMenu.h"
#include "ui/widgets/home/HomeMenus.h"

#include <memory>

class QPushButton;

class SafeBoxMenuPopover : public HomeMenuPopover {
  Q_OBJECT
 public:
  SafeBoxMenuPopover(std::unique_ptr<SafeBoxMenu> model, QWidget *parent);

  SafeBoxMenu &model() { return *m_model; }
  QPushButton *modifyButton() const { return m_modify; }
  QPushButton *resetButton() const { return m_reset; }

 private:
  std::unique_ptr<SafeBoxMenu> m_model;
  QPushButton *m_modify;
  QPushButton *m_reset;
};
