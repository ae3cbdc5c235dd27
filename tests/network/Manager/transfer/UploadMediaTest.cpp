// The movie header reader of uploads on headers whose numbers no real video
// has: a version-1 duration is 64 bits unsigned, and any video the user was
// sent can carry one.
#include "UploadTestKit.h"
#include "network/Manager/transfer/upload/UploadMedia.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>

#include <limits>

using namespace transfertest;

namespace {

// ftyp, then moov holding a version-1 mvhd (64-bit times) with the given time
// scale and duration.
QByteArray tinyMovieV1(quint32 timescale, quint64 duration) {
  QByteArray mvhd(112, '\0');
  mvhd[0] = 1;
  qToBigEndian<quint32>(timescale, mvhd.data() + 20);
  qToBigEndian<quint64>(duration, mvhd.data() + 24);
  return box("ftyp", QByteArray("isom\0\0\0\0", 8)) + box("moov", box("mvhd", mvhd));
}

TEST(UploadMediaTest, DurationsBeyondAYearAreUnknown) {
  constexpr quint64 kYear = quint64(UploadMedia::kMaxVideoDurationSeconds);
  constexpr quint64 kAllOnes = std::numeric_limits<quint64>::max();
  struct Case {
    const char *name;
    QByteArray movie;
    qint64 seconds;
  };
  const std::vector<Case> cases = {
      {"version 1, an hour", tinyMovieV1(90000, 90000ull * 3600), 3600},
      {"version 1, a year to the second", tinyMovieV1(1, kYear), qint64(kYear)},
      {"version 1, a second past a year", tinyMovieV1(1, kYear + 1), 0},
      {"version 1, largest signed", tinyMovieV1(1, quint64(std::numeric_limits<qint64>::max())), 0},
      {"version 1, 2^63 (wraps negative as a qint64)", tinyMovieV1(1, 1ull << 63), 0},
      {"version 1, all ones", tinyMovieV1(1, kAllOnes), 0},
      {"version 1, all ones at the largest time scale", tinyMovieV1(0xFFFFFFFF, kAllOnes), 0},
      {"version 0, largest 32-bit duration", tinyMovie(1, 0xFFFFFFFF), 0},
      {"version 0, a minute", tinyMovie(600, 600 * 60), 60},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("x.mp4"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeBytes(path, c.movie));
    EXPECT_EQ(UploadMedia::videoDurationSeconds(path), c.seconds);
    // The same bytes from memory, as the fuzz target reads them.
    QBuffer buffer;
    buffer.setData(c.movie);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(UploadMedia::videoDurationSeconds(buffer), c.seconds);
  }
}

}  // namespace
