#pragma once
// Makes the home screen's child screens. Each kind has a maker; the screens
// that later parts of the client build register theirs with setMaker, and
// every kind without one gets a placeholder that names the screen. Two
// placeholders also speak the home screen's contracts, so the home screen
// can be used before the real screens exist: the settings section list (the
// nine sections, reporting the chosen title) and the services list (Baidu
// netdisk, offline download, USB disks).
//
// Screens are parented to the parent given at construction (the home
// screen), which owns them.
//
// Threading: GUI thread only.

#include "ui/model/home/HomeChildren.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QButtonGroup;
class QListWidget;
class QBoxLayout;

class HomeChildFactory : public IHomeChildFactory {
 public:
  using Maker = std::function<QWidget *(QWidget *parent)>;

  explicit HomeChildFactory(QWidget *parent) : m_parent(parent) {}

  void setMaker(HomeChild child, Maker maker);

  QObject *make(HomeChild child) override;
  QObject *makeSafeBoxGate() override;

 private:
  QWidget *build(HomeChild child);

  QPointer<QWidget> m_parent;
  std::array<Maker, kHomeChildTableSize + 1> m_makers;
};

// A screen that is not built yet: its title and class name, centred.
class HomePlaceholderScreen : public QWidget {
  Q_OBJECT
 public:
  HomePlaceholderScreen(HomeChild child, QWidget *parent);
  HomeChild kind() const { return m_kind; }

 private:
  HomeChild m_kind;
};

// The settings section list of setting mode.
class HomeSettingsSectionList : public QWidget, public IHomeSettingsSections {
  Q_OBJECT
 public:
  explicit HomeSettingsSectionList(QWidget *parent);

  void setItemHandler(std::function<void(const QString &title)> handler) override;
  void setSelectedIndex(int index) override;
  void reportSelectedItem() override;
  QListWidget *list() const { return m_list; }

 private:
  QListWidget *m_list;
  std::function<void(const QString &)> m_handler;
};

// The services list under the side bar.
class HomeServicesList : public QWidget, public IHomeServicesList {
  Q_OBJECT
 public:
  // The services in their order: (name reported, title shown).
  static const QList<std::pair<QString, QString>> kServices;

  explicit HomeServicesList(QWidget *parent);

  void setServiceHandler(std::function<void(const QString &name)> handler) override;
  void clearSelection() override;
  void setTableForm(bool table) override;
  // The selected service's index, or -1.
  int selectedIndex() const;
  bool isTableForm() const { return m_table; }

 private:
  QButtonGroup *m_group;
  QBoxLayout *m_layout;
  std::function<void(const QString &)> m_handler;
  bool m_table = false;
};
