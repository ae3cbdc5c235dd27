// Opening finished transfers: pictures and media go to the picture viewer
// and the player, one file at a time; without them, to a local copy.
#include "fakes/FakeCommandPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "ui/widgets/transfers/DesktopTransferFiles.h"

#include <gtest/gtest.h>

namespace {

// The tests hand device files to DesktopTransferFiles and look at which collaborator is called.
// With viewers given, opening must reach them and leave the device alone; with none, a picture
// must turn into a copy request to the device. The viewers and the device are fakes that only
// record. The file passed in carries just a full path and the name taken from it.
FileAttributeInfoPtr deviceFile(const QString &path) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = path;
  // Section -1 is the part after the last slash, so "/p/a.png" gives "a.png".
  f->fileName = path.section(QLatin1Char('/'), -1);
  return f;
}

TEST(DesktopTransferFilesTest, PicturesAndMediaOpenInTheirWindows) {
  testkit::RecordingToasts toasts;
  commandfakes::RecordingViewers viewers;
  auto device = std::make_unique<commandfakes::FakeCommandDevice>();
  commandfakes::FakeCommandDevice *requests = device.get();
  DesktopTransferFiles files(&toasts, device.get(), {}, nullptr, &viewers);
  files.openPicture(deviceFile(QStringLiteral("/p/a.png")));
  files.openMedia(deviceFile(QStringLiteral("/v/b.mp4")), false);
  files.openMedia(deviceFile(QStringLiteral("/m/c.m4a")), true);
  // Each opening logs its own entry with one path, and the flag given to openMedia comes out as
  // audio:0 or audio:1.
  EXPECT_EQ(viewers.log, (QStringList{"pictures 0 [/p/a.png]", "player 0 [/v/b.mp4] audio:0",
                                      "player 0 [/m/c.m4a] audio:1"}));
  EXPECT_TRUE(requests->calls.isEmpty());
}

TEST(DesktopTransferFilesTest, WithoutViewersTheyOpenAsLocalCopies) {
  testkit::SessionSandbox sandbox;
  testkit::RecordingToasts toasts;
  auto device = std::make_unique<commandfakes::FakeCommandDevice>();
  commandfakes::FakeCommandDevice *requests = device.get();
  // No viewers are passed here, and the folder for copies is supplied as a function.
  DesktopTransferFiles files(&toasts, device.get(), [&sandbox] { return sandbox.root() + "/copies"; });
  files.openPicture(deviceFile(QStringLiteral("/p/a.png")));
  ASSERT_EQ(requests->calls.size(), 1);
  // Only the start is compared, since what follows the source path depends on the sandbox.
  EXPECT_TRUE(requests->calls.first().what.startsWith(QStringLiteral("copyToLocal /p/a.png ")))
      << requests->calls.first().what.toStdString();
}

}  // namespace
