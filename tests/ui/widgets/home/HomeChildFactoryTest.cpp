// The home screen's child factory: what a kit registers is what is made, the
// placeholders offer their contracts as typed capabilities, and when the
// factory goes the screens it made go before the kits' parts they use.
#include "ui/widgets/home/HomeChildFactory.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace {

// A kit's part that notes its end.
struct Part {
  explicit Part(QStringList &log) : log(log) {}
  ~Part() { log << "part"; }
  QStringList &log;
};

TEST(HomeChildFactoryTest, ScreensGoBeforeThePartsTheirKitsLeftInTheFactory) {
  QWidget home;
  QStringList log;
  auto factory = std::make_unique<HomeChildFactory>(&home);
  Part &part = factory->keep(std::make_unique<Part>(log));
  factory->setMaker(HomeChild::MySpace, [&part](QWidget *parent) {
    auto *screen = new QWidget(parent);
    // The screen uses its kit's part until its very end.
    QObject::connect(screen, &QObject::destroyed, [&part] { part.log << "screen"; });
    return HomeChildEntry{screen};
  });
  const HomeChildEntry made = factory->make(HomeChild::MySpace);
  ASSERT_TRUE(made.widget);
  EXPECT_EQ(made.widget->parent(), &home);
  EXPECT_FALSE(qobject_cast<QWidget *>(made.widget.data())->isVisible()) << "shown by the home screen";
  EXPECT_TRUE(factory->hasMaker(HomeChild::MySpace));
  EXPECT_FALSE(factory->hasMaker(HomeChild::Star));
  factory.reset();
  EXPECT_EQ(log, (QStringList{"screen", "part"}));
  EXPECT_FALSE(made.widget);
}

TEST(HomeChildFactoryTest, PlaceholdersOfferOnlyTheirOwnContracts) {
  QWidget home;
  HomeChildFactory factory(&home);
  const HomeChildEntry sections = factory.make(HomeChild::SettingLeftBar);
  EXPECT_NE(sections.sections, nullptr);
  EXPECT_EQ(sections.services, nullptr);
  const HomeChildEntry services = factory.make(HomeChild::ThirdServerList);
  EXPECT_NE(services.services, nullptr);
  EXPECT_EQ(services.sections, nullptr);
  const HomeChildEntry star = factory.make(HomeChild::Star);
  ASSERT_TRUE(star.widget);
  EXPECT_EQ(star.widget->objectName(), QStringLiteral("StarViewController"));
  EXPECT_EQ(star.uploadTarget, nullptr);
  EXPECT_EQ(star.safeBox, nullptr);
  delete star.widget.data();
  EXPECT_EQ(star.alive(&HomeChildEntry::uploadTarget), nullptr);
  EXPECT_EQ(sections.alive(&HomeChildEntry::sections), sections.sections);
}

// A screen that is not built yet names itself as the user knows it, never by
// an internal class name.
TEST(HomeChildFactoryTest, PlaceholdersSpeakTheUsersWords) {
  QWidget home;
  HomeChildFactory factory(&home);
  for (const HomeChild child : {HomeChild::Recycle, HomeChild::Star, HomeChild::Pictures}) {
    const HomeChildEntry made = factory.make(child);
    ASSERT_TRUE(made.widget);
    QStringList texts;
    for (const QLabel *label : made.widget->findChildren<QLabel *>()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{HomeChildNames::title(child), HomePlaceholderScreen::kNotYet}));
    EXPECT_FALSE(texts.join(u' ').contains(QStringLiteral("Controller"))) << texts.join(u' ').toStdString();
  }
  EXPECT_EQ(HomeChildNames::title(HomeChild::Recycle), QStringLiteral("回收站"));
}

}  // namespace
