#pragma once
// Which viewer opens a device file, and with what: the media player for video
// and audio (every media row of the listing as its play list), the picture
// viewer for pictures (every picture row to page through), the document
// window for everything else. A file of kTooLargeToOpen bytes or more that is
// not video or audio is not opened: the user is asked to download it instead.
//
// The opened file's own device type decides the viewer; the rows of the lists
// are chosen by the type their names give (FileUtils::getFileTypeByName).
// Pure: no state, any thread.

#include "network/Manager/files/FileAttributeInfo.h"

enum class ViewerKind { Player, Pictures, Document, AskDownload };

struct OpenPlan {
  ViewerKind kind = ViewerKind::Document;
  FileRecords list;  // the play list or the picture list
  int index = 0;     // of the opened file in the list (0 when not found)
  bool audio = false;
};

namespace OpenByType {

// 20 MiB: files this large are offered for download instead.
inline constexpr qint64 kTooLargeToOpen = 20LL * 1024 * 1024;

OpenPlan plan(const FileAttributeInfo &file, const FileRecords &listing);

}  // namespace OpenByType
