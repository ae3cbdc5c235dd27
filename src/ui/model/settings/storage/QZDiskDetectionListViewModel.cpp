/*
 * Runs the disk test as a chain of callbacks: start() settles the disk list, run() starts the
 * test, then schedule() and poll() alternate until the device reports the end and takeResults()
 * fills the cards. m_state decides whether a late answer still counts, and m_timer holds the one
 * pending read, 0 when none waits.
 */
#include "ui/model/settings/storage/QZDiskDetectionListViewModel.h"

#include "ui/model/Scheduler.h"

#include <QJsonObject>

namespace {

QString keyOf(qint64 slot) {
  return QStringLiteral("host%1").arg(slot);
}

}  // namespace

QZDiskDetectionListViewModel::QZDiskDetectionListViewModel(StorageServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

QZDiskDetectionListViewModel::~QZDiskDetectionListViewModel() {
  close();
}

QString QZDiskDetectionListViewModel::bayName(const QZMemorySettingDiskDetailModel &disk) const {
  return StorageRules::cardBayName(disk.slot, m_services.device->modelFacts());
}

void QZDiskDetectionListViewModel::start(const QList<QZMemorySettingDiskDetailModel> &handed) {
  m_disks = handed;
  // Every card gets its key, so results reach the cards on every model.
  for (QZMemorySettingDiskDetailModel &disk : m_disks) disk.hostName = keyOf(disk.slot);
  emit changed();
  const StorageModelFacts facts = m_services.device->modelFacts();
  // Other models go straight to the test with the handed disks and never reach the sorting below.
  if (!facts.p7 && !facts.m4Pro) return run();
  QPointer<QZDiskDetectionListViewModel> self(this);
  m_services.device->smartInfo([self, facts](const StorageReply &reply) {
    if (!self || self->m_state == State::Closed) return;
    const auto disks = reply.ok ? QZMemorySettingDiskDetailModel::fromReport(
                                      reply.data, StorageRules::checkSortsDescending(facts))
                                : std::nullopt;
    // Ends with m_state still Idle. A report with an empty "hds" list does not end here: the test
    // then runs without cards.
    if (!disks) return emit self->changed();  // the handed disks stay; no test
    self->m_disks = *disks;
    // fromReport() builds new records whose keys are empty, so they are set again before results
    // are looked up.
    for (QZMemorySettingDiskDetailModel &disk : self->m_disks) disk.hostName = keyOf(disk.slot);
    self->run();
    emit self->changed();
  });
}

void QZDiskDetectionListViewModel::run() {
  QPointer<QZDiskDetectionListViewModel> self(this);
  m_services.device->diskTest(QStringLiteral("run"), [self](const StorageReply &reply) {
    if (!self || self->m_state == State::Closed) return;
    if (!reply.ok) {
      self->m_state = State::Refused;
      self->m_detail = reply.text;
      return emit self->changed();
    }
    self->m_state = State::Running;
    // Armed before the signal, so isPolling() is already true for listeners.
    self->schedule();
    emit self->changed();
  });
}

void QZDiskDetectionListViewModel::schedule() {
  // Keeps one read waiting at most. The timer callback must zero m_timer before poll(), or the
  // next schedule() would return here and the reads would stop.
  if (m_timer) return;
  QPointer<QZDiskDetectionListViewModel> self(this);
  m_timer = m_services.scheduler->after(kPollMs, this, [self] {
    if (!self) return;
    self->m_timer = 0;
    self->poll();
  });
}

void QZDiskDetectionListViewModel::poll() {
  QPointer<QZDiskDetectionListViewModel> self(this);
  m_services.device->diskTest(QStringLiteral("read"), [self](const StorageReply &reply) {
    if (!self || self->m_state != State::Running) return;
    const QJsonObject data = reply.data.toObject();
    const QJsonValue running = data.value(QStringLiteral("running"));
    // Only an explicit false or 0 ends the test. A failed read, a missing "running" or a string
    // such as "0" counts as still running, and another read follows after kPollMs.
    const bool over =
        reply.ok && reply.data.isObject() &&
        ((running.isBool() && !running.toBool()) || (running.isDouble() && running.toDouble() == 0));
    if (!over) {
      self->schedule();
      return emit self->changed();
    }
    self->takeResults(data);
    self->m_state = State::Over;
    emit self->changed();
  });
}

void QZDiskDetectionListViewModel::takeResults(const QJsonObject &data) {
  for (QZMemorySettingDiskDetailModel &disk : m_disks) {
    const QJsonValue result = data.value(disk.hostName);
    // The bay in slot 2 looks up "host2"; an absent or non-text result leaves the card as it was.
    if (result.isString()) disk.host = result.toString();
  }
}

void QZDiskDetectionListViewModel::close() {
  if (m_timer) m_services.scheduler->cancel(m_timer);
  m_timer = 0;
  // Refused and Over survive closing, so the outcome stays readable. Idle closes too, which drops
  // a SMART or "run" answer still under way.
  if (m_state == State::Running || m_state == State::Idle) m_state = State::Closed;
}
