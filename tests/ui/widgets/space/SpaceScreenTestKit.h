/*
 * Lets a test drive a screen step by step: make builds it hidden, showWith shows it and answers
 * its first listing, and answerLast answers the latest request after that. The services are
 * pointers into the kit, so a ScreenKit must outlive the screens it made.
 */
#pragma once
// A space screen over the space fakes, shown offscreen: the listing requests
// are answered by the test; rename, dialogs and toasts are recorded.

#include "fakes/FakeExecutor.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSpacePorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

namespace spacescreen {

// Confirmation sheets answered later by the test.
struct AnsweringDialogs : IDialogs {
  // Returns at once and keeps the callback. A second question replaces a pending one.
  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    asked.append(r.title);
    pending = std::move(done);
    return true;
  }
  bool input(QObject *, const InputRequest &, std::function<void(InputSheet &)>) override { return false; }
  QStringList asked;
  std::function<void(int)> pending;
};

// The sandbox is declared first, so it is in place before settings and facts are built and goes
// away after them.
struct ScreenKit {
  testkit::SessionSandbox sandbox;
  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceCommands commands;
  AnsweringDialogs dialogs;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  testkit::RecordingToasts toasts;
  spacefakes::FakeSpaceRename rename;
  StoredSettings settings;    // the session core's, inside the sandbox
  NetworkSessionFacts facts;  // likewise

  SpaceServices spaceServices() {
    return {&files, &session, &commands, &dialogs, &scheduler, &executor, &settings, &facts};
  }
  SpaceScreenServices screenServices() {
    SpaceScreenServices s;
    s.toasts = &toasts;
    s.dialogs = &dialogs;
    s.rename = &rename;
    s.executor = &executor;
    s.settings = &settings;
    s.session = &facts;
    // Answers at once with no picture, so no thumbnail is loaded.
    s.thumbnailFetch = [](const QUrl &, std::function<void(std::optional<QByteArray>)> done) {
      done(std::nullopt);
    };
    return s;
  }
  std::unique_ptr<SpaceScreen> make(const QString &root = "/docs") {
    auto vm = std::make_unique<PrivateSpaceViewModel>(spaceServices());
    // Set before the screen takes the view model, so the first listing is for this root.
    vm->setCurrentPath(root);
    auto screen = std::make_unique<SpaceScreen>(std::move(vm), screenServices());
    screen->setObjectName("space");
    screen->resize(1000, 640);
    return screen;
  }
  // Shows the screen and answers its first listing.
  void showWith(SpaceScreen &screen, FileRecords rows, qint64 pages = 1) {
    screen.show();
    QApplication::processEvents();
    answerLast(std::move(rows), 0, pages);
  }
  void answerLast(FileRecords rows, std::optional<qint64> page, std::optional<qint64> pages) {
    // A fatal assertion leaves only this function, so the calling test carries on after it.
    ASSERT_FALSE(files.lists.isEmpty());
    files.reply(files.lists.size() - 1, spacefakes::listing(std::move(rows), page, pages));
    QApplication::processEvents();
  }
};

// The point is in viewport coordinates, so events must go to the viewport, and the view must be
// laid out first.
inline QPoint cellCenter(QAbstractItemView *view, int row, int column) {
  return view->visualRect(view->model()->index(row, column)).center();
}

}  // namespace spacescreen
