// The manager facade: what it hands out, and the order in which it starts,
// stops and clears the transfer queues.
#include "common/Reachability.h"
#include "fakes/FakeTransferQueues.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include <gtest/gtest.h>

using testkit::FakeTransferQueueFactory;
using testkit::TransferCallLog;

namespace {

// A machine whose default route can be switched on and off.
class SwitchableRoutes : public NetworkRouteSource {
 public:
  bool connected = true;
  QList<InterfaceState> interfaces() const override {
    // The interface stays up whatever the switch says, so only the missing default route can make
    // the machine count as offline.
    return {{QStringLiteral("eth0"), true, true, false, {{QHostAddress(QStringLiteral("192.0.2.5")), 24}}}};
  }
  // Only IPv4 ever has a default route here; a query for IPv6 gets an empty list even while
  // connected.
  QStringList defaultRouteInterfaces(QAbstractSocket::NetworkLayerProtocol family) const override {
    return connected && family == QAbstractSocket::IPv4Protocol ? QStringList{QStringLiteral("eth0")}
                                                                : QStringList{};
  }
};

// The facade, the queue factory, the route source and the start scheduler are shared by the whole
// process. Each test replaces them in SetUp and gives them back in TearDown, so no state passes
// from one test to the next.
class DRVNetworkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DRVNetworkManager::resetForTesting();
    TransferQueueFactory::setShared(std::make_shared<FakeTransferQueueFactory>(m_log));
    NetworkRouteSource::setShared(m_routes);
    // Delayed starts are only recorded, never run by themselves, so a test decides when the pause
    // is over and needs no real waiting. The lambda holds this fixture, which is why TearDown must
    // remove it.
    DRVNetworkManager::setStartScheduler([this](std::chrono::milliseconds delay, std::function<void()> job) {
      m_delays << delay;
      m_jobs << std::move(job);
    });
  }
  void TearDown() override {
    DRVNetworkManager::setStartScheduler(nullptr);
    NetworkRouteSource::setShared(nullptr);
    TransferQueueFactory::setShared(nullptr);
    DRVNetworkManager::resetForTesting();
  }

  // The log is shared with the fake factory, so entries stay readable through the fixture whatever
  // happens to the facade.
  std::shared_ptr<TransferCallLog> m_log = std::make_shared<TransferCallLog>();
  std::shared_ptr<SwitchableRoutes> m_routes = std::make_shared<SwitchableRoutes>();
  // Delays and jobs are appended together, so equal positions belong to the same start as long as
  // no job has been taken out.
  QList<std::chrono::milliseconds> m_delays;
  QList<std::function<void()>> m_jobs;
};

TEST_F(DRVNetworkManagerTest, NothingBeforeTheFirstCreation) {
  EXPECT_EQ(DRVNetworkManager::getNetworkManagerHandler(), nullptr);
}

TEST_F(DRVNetworkManagerTest, EachCreationGivesANewFacadeWithNewManagersAndIdleQueues) {
  // The feature table has to exist before the facade, since the managers pick up the shared one
  // when they are created.
  const auto protocol = DRVProtocolManager::createProtocolManager();
  const auto first = DRVNetworkManager::createNetworkManagerHandler();
  // The whole list is compared, which fixes the order in which the queues are made as well as
  // their number, and the model passed to both upload queues.
  EXPECT_EQ(m_log->entries(), (QStringList{"make:download", "make:upload:model=2", "make:safeboxDownload",
                                           "make:safeboxUpload:model=2"}));
  const auto second = DRVNetworkManager::createNetworkManagerHandler();
  // The test still holds the first facade, so two different pointers prove two objects; a freed
  // address cannot have been used again.
  EXPECT_NE(first, second);
  EXPECT_EQ(DRVNetworkManager::getNetworkManagerHandler(), second);
  for (const auto &facade : {first, second}) {
    ASSERT_TRUE(facade->loginHandler() && facade->fileManagerHandler() && facade->systemManagerHandler() &&
                facade->othersManagerHandler());
    ASSERT_TRUE(facade->downloadHandler() && facade->uploadHandler() && facade->safeboxDownloadHandler() &&
                facade->safeboxUploadHandler());
    // Every manager took the shared feature table of this sign-in.
    EXPECT_EQ(facade->loginHandler()->protocolHandler().lock(), protocol);
    EXPECT_EQ(facade->fileManagerHandler()->protocolHandler().lock(), protocol);
    EXPECT_EQ(facade->systemManagerHandler()->protocolHandler().lock(), protocol);
    EXPECT_EQ(facade->othersManagerHandler()->protocolHandler().lock(), protocol);
  }
  EXPECT_NE(first->loginHandler(), second->loginHandler());
  EXPECT_NE(first->fileManagerHandler(), second->fileManagerHandler());
  EXPECT_NE(first->systemManagerHandler(), second->systemManagerHandler());
  EXPECT_NE(first->othersManagerHandler(), second->othersManagerHandler());
  EXPECT_NE(first->downloadHandler(), second->downloadHandler());
  // No queue is started by creating the facade.
  EXPECT_EQ(m_log->entries().filter(":start").size(), 0);
}

TEST_F(DRVNetworkManagerTest, StatusIncrementIsAPlainRectangle) {
  const auto facade = DRVNetworkManager::createNetworkManagerHandler();
  EXPECT_EQ(facade->globalStatusIncrement(), QRectF());
  facade->setGlobalStatusIncrement(QRectF(1.5, 2, 30, 40.25));
  EXPECT_EQ(facade->globalStatusIncrement(), QRectF(1.5, 2, 30, 40.25));
}

TEST_F(DRVNetworkManagerTest, StartTaskCleansNowAndStartsEveryQueueAfterThePause) {
  const auto facade = DRVNetworkManager::createNetworkManagerHandler();
  // Dropping the "make:" entries leaves only what startTask itself causes.
  m_log->clear();
  facade->startTask();
  // Only the two ordinary queues are cleaned at once. The safe box queues are not cleaned, though
  // the delayed job starts them too.
  EXPECT_EQ(m_log->entries(), (QStringList{"download:clean", "upload:clean"}));
  ASSERT_EQ(m_jobs.size(), 1);
  EXPECT_EQ(m_delays.value(0), DRVNetworkManager::kStartDelay);
  m_log->clear();
  // The job is taken out of the list and run, as if the pause had passed.
  m_jobs.takeFirst()();
  EXPECT_EQ(m_log->entries(), (QStringList{"download:startDownload", "upload:startUpload",
                                           "safeboxDownload:startDownload", "safeboxUpload:startUpload"}));
}

// The client ended while the start waited: the dropped facade starts nothing.
TEST_F(DRVNetworkManagerTest, AStartPendingWhenTheFacadeIsReleasedStartsNothing) {
  // The facade is held only by a temporary here, so after releaseShared() the test keeps no
  // pointer to it. The recorded job must cope with that when it runs below.
  DRVNetworkManager::createNetworkManagerHandler()->startTask();
  ASSERT_EQ(m_jobs.size(), 1);
  DRVNetworkManager::releaseShared();
  EXPECT_EQ(DRVNetworkManager::getNetworkManagerHandler(), nullptr);
  m_log->clear();
  m_jobs.takeFirst()();
  EXPECT_EQ(m_log->entries().filter(":start").size(), 0) << m_log->entries().join(' ').toStdString();
}

// One facade operation and the exact queue calls it must make, in order. An extra call fails the
// case as surely as a missing one.
struct QueueOpCase {
  const char *name;
  void (DRVNetworkManager::*op)();
  QStringList calls;
  friend void PrintTo(const QueueOpCase &c, std::ostream *os) { *os << c.name; }
};

class DRVNetworkManagerQueueTest : public DRVNetworkManagerTest,
                                   public ::testing::WithParamInterface<QueueOpCase> {};

TEST_P(DRVNetworkManagerQueueTest, CallsTheQueuesInOrder) {
  const auto facade = DRVNetworkManager::createNetworkManagerHandler();
  m_log->clear();
  ((*facade).*GetParam().op)();
  EXPECT_EQ(m_log->entries(), GetParam().calls);
}

// stopTask makes the same two clean calls as the immediate part of startTask, while the safe box
// has stop calls of its own. Start, stop and clear of the safe box touch only the safe box queues,
// and in each case the download queue comes before the upload queue.
INSTANTIATE_TEST_SUITE_P(
    Ops, DRVNetworkManagerQueueTest,
    ::testing::Values(
        QueueOpCase{"StopTask", &DRVNetworkManager::stopTask, {"download:clean", "upload:clean"}},
        QueueOpCase{"ClearList", &DRVNetworkManager::clearList, {"download:clearList", "upload:clearList"}},
        QueueOpCase{"StartSafeBoxTask",
                    &DRVNetworkManager::startSafeBoxTask,
                    {"safeboxDownload:startDownload", "safeboxUpload:startUpload"}},
        QueueOpCase{"StopSafeBoxTask",
                    &DRVNetworkManager::stopSafeBoxTask,
                    {"safeboxDownload:stopAllDownloadFiles", "safeboxUpload:stopAllUploadFiles"}},
        QueueOpCase{"ClearSafeBoxList",
                    &DRVNetworkManager::clearSafeBoxList,
                    {"safeboxDownload:clearList", "safeboxUpload:clearList"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DRVNetworkManagerTest, WithoutATransferEngineTheQueueOperationsDoNothing) {
  // SetUp installed the fake factory, so it has to be removed before the facade is created; queues
  // made earlier would remain.
  TransferQueueFactory::setShared(nullptr);
  const auto facade = DRVNetworkManager::createNetworkManagerHandler();
  EXPECT_FALSE(facade->downloadHandler());
  facade->startTask();
  // The start is still scheduled without queues, so the delayed job must also accept that there is
  // nothing to start.
  ASSERT_EQ(m_jobs.size(), 1);
  m_jobs.takeFirst()();
  facade->stopSafeBoxTask();
  facade->clearSafeBoxList();
  // Even the "make:" entries are absent, which shows that the fake factory was not asked.
  EXPECT_TRUE(m_log->entries().isEmpty());
}

TEST_F(DRVNetworkManagerTest, NetworkStateIsMeasuredOnceAtCreation) {
  // The route source is shared with the fixture, so flipping the switch takes effect without
  // installing it again. It must be off before the creation that is to measure it.
  m_routes->connected = false;
  const auto offline = DRVNetworkManager::createNetworkManagerHandler();
  EXPECT_TRUE(offline->isNetworkDisconnected());
  m_routes->connected = true;
  EXPECT_TRUE(offline->isNetworkDisconnected());  // the network came back; the flag stays
  // A new facade measures afresh; this is the only way shown here for the flag to change.
  EXPECT_FALSE(DRVNetworkManager::createNetworkManagerHandler()->isNetworkDisconnected());
}

}  // namespace
