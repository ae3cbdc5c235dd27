#pragma once
// The service rows shared by the file-service pages and the local-mode page:
//
// SambaMainListView    one row on a white card: title, a description under it
//                      (no gap when empty), a text at the right, and a switch
//                      or an arrow. Rows join into groups: a row that begins
//                      a group has a 10-point gap above it; the white strips
//                      above and below join the cards of one group.
//                      tapSwitchBlock runs on a switch click (the page
//                      decides who may switch and redraws the row),
//                      tapCellBlock on a click anywhere else on the row.
// SambaMainBottomView  the help block under the rows: a title, the page's
//                      help text and a user line.
//
// Threading: GUI thread.

#include "ui/model/apps/LocalModeListViewModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
namespace kit {
class FillView;
}

// What one row shows, and where it stands in its group.
struct ServiceRowLook : ServiceRow {
  bool beginsGroup = false;
  bool endsGroup = false;
};

class SambaMainListView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDescHeight = 15;
  static constexpr int kGroupGap = 10;

  explicit SambaMainListView(QWidget *parent = nullptr);

  void setLook(const ServiceRowLook &look);
  // A local-mode row: kind 0 begins the group, kind 2 ends it.
  void setLocalModel(const LocalListModel &model);
  const ServiceRowLook &look() const { return m_look; }

  std::function<void()> tapSwitchBlock;
  std::function<void()> tapCellBlock;

  QLabel *titleLabel() const { return m_title; }
  QLabel *descLabel() const { return m_desc; }
  QLabel *detailLabel() const { return m_detail; }
  QPushButton *statSwitch() const { return m_switch; }
  QLabel *rowImage() const { return m_arrow; }

 protected:
  void mousePressEvent(class QMouseEvent *event) override;

 private:
  ServiceRowLook m_look;
  kit::FillView *m_topView, *m_backView, *m_bottomView;
  QWidget *m_gap;
  QLabel *m_title, *m_desc, *m_detail, *m_arrow;
  QPushButton *m_switch;
};

class SambaMainBottomView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("使用说明");
  explicit SambaMainBottomView(QWidget *parent = nullptr);
  QLabel *titleLabel() const { return m_title; }
  QLabel *detailLabel() const { return m_detail; }
  QLabel *userLabel() const { return m_user; }

 private:
  QLabel *m_title, *m_detail, *m_user;
};
