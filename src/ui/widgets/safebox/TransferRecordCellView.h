#pragma once
// TransferRecordCellView: one row of the safe-box transfer window. It shows a
// local task (direction and type icons, name, progress track, state or sizes,
// speed, percentage; pause or resume, delete and open buttons) or a device
// task (kind and destination instead of the direction icon and the open
// button). What it shows comes from TransferRecordLayout; the buttons run
// TransferRecordActions. The row keeps no state beyond its record: the
// window's refresh sets the record again and the row lays itself out.
//
// Threading: GUI thread. The actions outlive the row.

#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "ui/model/safebox/TransferRecordLayout.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class TransferRecordActions;

class TransferRecordCellView : public QWidget {
  Q_OBJECT
 public:
  explicit TransferRecordCellView(TransferRecordActions *actions, QWidget *parent = nullptr);

  // A local task; isRunningType draws it live (false: a finished record).
  void setElement(const TaskElementPtr &task, bool isRunningType);
  // A device task (a size of 0 is kept as 1).
  void setMvcopyTaskElement(const TransferTaskInfo &info);
  void layoutTaskRecord();
  void layoutDeviceTaskRecord();

  const TaskElementPtr &element() const { return m_element; }
  const std::optional<TransferTaskInfo> &mvcopyTaskElement() const { return m_mvcopyTaskElement; }
  bool isRunningType() const { return m_isRunningType; }

  // The parts, for the window's tests.
  QLabel *updownIconView() const { return m_updownIconView; }
  QLabel *thumbIconView() const { return m_thumbIconView; }
  QLabel *titleLabel() const { return m_titleLabel; }
  QWidget *progressView() const { return m_progressView; }
  QWidget *progressValueView() const { return m_progressValueView; }
  QLabel *descriptionLabel() const { return m_descriptionLabel; }
  QLabel *typeLabel() const { return m_typeLabel; }
  QLabel *speedLabel() const { return m_speedLabel; }
  QLabel *fromtoLabel() const { return m_fromtoLabel; }
  QLabel *percentLabel() const { return m_percentLabel; }
  QPushButton *operationBtn() const { return m_operationBtn; }
  QPushButton *deleteBtn() const { return m_deleteBtn; }
  QPushButton *openBtn() const { return m_openBtn; }
  QString updownIconName() const { return m_updownIconName; }
  QString operationImage() const { return m_operationImage; }

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  void apply(const TransferRecordLook &look);
  void openFile();
  void deleteRecord();
  void operateRecord();

  QPointer<TransferRecordActions> m_actions;
  TaskElementPtr m_element;
  std::optional<TransferTaskInfo> m_mvcopyTaskElement;
  bool m_isRunningType = true;

  QLabel *m_updownIconView, *m_thumbIconView, *m_titleLabel, *m_descriptionLabel;
  QWidget *m_progressView, *m_progressValueView;
  QLabel *m_typeLabel, *m_speedLabel, *m_fromtoLabel, *m_percentLabel;
  QPushButton *m_operationBtn, *m_deleteBtn, *m_openBtn;
  QString m_updownIconName, m_operationImage;
};
