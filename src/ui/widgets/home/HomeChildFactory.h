#pragma once
// Makes the home screen's child screens. Each kind has a maker, which a kit
// of src/app registers (setMaker) and which answers a typed entry: the
// screen's widget, parented to the home screen, and the capabilities it
// offers. Every kind without a maker gets a placeholder that names the
// screen, except two that need no services and so are always the real ones:
// the settings section list (SettingLeftBar) and the services list (Baidu
// netdisk, offline download, USB disks).
//
// Ownership: the screens are the home screen's children; the factory also
// keeps the parts a kit hands it (keep) and, when it goes, deletes the
// screens it made first and then those parts in reverse order, so no screen
// outlives a service it was given.
//
// Threading: GUI thread only.

#include "ui/model/home/HomeChildren.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QBoxLayout;

class HomeChildFactory : public IHomeChildFactory {
 public:
  // Makes the kind's screen as a child of parent (an entry without a widget:
  // nothing to show).
  using Maker = std::function<HomeChildEntry(QWidget *parent)>;

  explicit HomeChildFactory(QWidget *parent) : m_parent(parent) {}
  ~HomeChildFactory() override;
  HomeChildFactory(const HomeChildFactory &) = delete;
  HomeChildFactory &operator=(const HomeChildFactory &) = delete;

  void setMaker(HomeChild child, Maker maker);
  bool hasMaker(HomeChild child) const;

  // Keeps a kit's part (its adapters and the state its makers share) until
  // the factory goes, after every screen it made. Answers the part.
  template <class Part>
  Part &keep(std::unique_ptr<Part> part) {
    return keep(std::shared_ptr<Part>(std::move(part)));
  }
  template <class Part>
  Part &keep(std::shared_ptr<Part> part) {
    Part &kept = *part;
    m_parts.push_back(std::move(part));
    return kept;
  }

  HomeChildEntry make(HomeChild child) override;
  HomeChildEntry makeSafeBoxGate() override;

 private:
  HomeChildEntry build(HomeChild child);

  QPointer<QWidget> m_parent;
  std::array<Maker, kHomeChildTableSize + 1> m_makers;
  std::vector<QPointer<QObject>> m_made;
  std::vector<std::shared_ptr<void>> m_parts;
};

// A screen that is not built yet: its title and class name, centred.
class HomePlaceholderScreen : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kNotYet = QStringLiteral("暂未开放");

  // Shows the screen's title in the user's words and kNotYet.
  HomePlaceholderScreen(HomeChild child, QWidget *parent);
  // A part of the kind's screen (a tool of the apps page) that is not built
  // yet: its own title and kNotYet.
  HomePlaceholderScreen(HomeChild child, const QString &title, QWidget *parent);
  HomeChild kind() const { return m_kind; }

 private:
  HomeChild m_kind;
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
