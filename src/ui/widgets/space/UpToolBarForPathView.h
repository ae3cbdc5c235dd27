#pragma once
// The action bar above a space's file list: a row of BarIconBtn buttons
// rebuilt as a whole from a ToolbarSpec each time the space reloads its tool
// bar. A click reports the button's tag through tagClicked; the screen hands
// it to the space's view model (PrivateSpaceViewModel::performTag) and then
// to the space's own tag handler. Dimmed buttons are half transparent and
// ignore clicks. The buttons take the places the set gives them; in a bar
// narrower than that, the gaps and then the buttons' spare room shrink (never
// below a button's icon and title), so the last button is not cut off.
//
// Threading: GUI thread.

#include "ui/model/space/SpaceSpecs.h"

#include <QList>
#include <QWidget>

class BarIconBtn;

class UpToolBarForPathView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;

  explicit UpToolBarForPathView(QWidget *parent = nullptr);

  // Removes every button and builds the buttons of the given tool-bar set, left
  // to right.
  void load(const ToolbarSpec &spec);
  const ToolbarSpec &spec() const { return m_spec; }
  QList<BarIconBtn *> buttons() const;
  BarIconBtn *buttonWithTag(int tag) const;

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent *event) override;

 signals:
  void tagClicked(int tag);

 private:
  void placeButtons();

  ToolbarSpec m_spec;
  // The buttons of the current set; the ones of an earlier set stay children
  // (hidden) until their deferred deletion, so none is ever left parentless.
  QList<BarIconBtn *> m_buttons;
};
