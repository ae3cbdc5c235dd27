#pragma once
// One row of the device-list screen's unbound list: the device icon, the
// name, the LAN address, a check button and a separator. A click on the
// check button reports the row's index; the row draws the check mark it is
// given.
//
// Threading: GUI thread only.

#include "ui/model/devices/UnboundDeviceListViewModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

class UnboundDeviceCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = UnboundDeviceListViewModel::kRowHeight;

  UnboundDeviceCell(int index, const UnboundDeviceRow &row, QWidget *parent = nullptr);

  int index() const { return m_index; }
  bool isChecked() const { return m_checked; }
  void setChecked(bool checked);
  QLabel *nameLabel() const { return m_name; }
  QLabel *detailLabel() const { return m_detail; }
  QPushButton *checkButton() const { return m_check; }

 signals:
  void checkClicked(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  // The row's rectangles are given from the lower left; this flips one
  // into widget coordinates.
  QRect fromBottom(int x, int y, int w, int h) const;

  int m_index;
  bool m_checked = false;
  QLabel *m_name;
  QLabel *m_detail;
  QPushButton *m_check;
};
