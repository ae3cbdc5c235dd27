#pragma once
// SharedViewModel: the shared space ("shared/"), a public-space view model
// whose lists are shares instead of folders. Three segments:
//
//   Sent      the shares the user sent to other users of the device ("from_me");
//   Received  the shares other users sent to the user ("to_me"); their files
//             are reached under "/.Share" followed by the sender's path;
//   Links     the user's share links, kept by the device when it announces
//             feature 44, else by the account server.
//
// Levels (the history's index): 0 the segment's list, 1 the files of one
// share or link, 2 and more folders inside it (listed as any folder is). A
// row of a list is entered like a folder: a share by its id (sid), a link by
// its code and extraction code; folders below keep the share or link entered
// at level 1, so going back to level 1 lists it again.
//
// A link's files on the account server carry ids, not paths: their paths
// come from the device's file details for those ids (rows the device does
// not name keep no path and cannot be entered).
//
// The copy-link and delete buttons of the strip show at level 0 (copy only
// for links) and act on exactly one selected row; deleting asks first
// ("删除分享") and then sends "del" (sent), "quit" (received) or the link's
// code to whoever keeps the links. Copying puts the link and its extraction
// code on the clipboard; a device-kept link is its own address ("web_url",
// "/", code), an account-server link the account server's ("<center>/s/#/<code>").
//
// The lists are asked whole (no paging); only the newest request's reply
// applies (the base's rule). A failed list shows the text on the space's
// own view; at level 1 and below the rows are emptied, so nothing of another
// level stays on screen.
//
// Threading: main thread. Ownership: as the base; the services outlive it.

#include "ui/model/share/SharePorts.h"
#include "ui/model/space/PublicSpaceViewModel.h"

class SharedViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  enum class Segment { Sent = 0, Received = 1, Links = 2 };
  static inline const QString kRoot = QStringLiteral("shared/");
  // The device announces that it keeps share links itself.
  static constexpr int kDeviceLinksFeature = 44;
  // Whole lists in one request.
  static constexpr qint64 kShareLimit = 10000000;
  static constexpr qint64 kDeviceLinkLimit = 100000;

  struct Services {
    IShareService *share = nullptr;
    IClipboard *clipboard = nullptr;
  };

  // The strip's copy-link and delete buttons.
  struct Buttons {
    bool copyShown = false;
    bool copyEnabled = false;
    bool cancelShown = false;
    bool cancelEnabled = false;
    bool operator==(const Buttons &) const = default;
  };

  SharedViewModel(SpaceServices space, Services share, QObject *parent = nullptr);

  Segment segment() const { return m_segment; }
  // Chooses a segment (0 to 2; others are ignored): back to its list, read anew.
  void setSegment(int index);
  // The share or link entered at level 1.
  qint64 sid() const { return m_sid; }
  QString code() const { return m_code; }
  QString password() const { return m_password; }
  Buttons buttons() const;
  bool deviceKeepsLinks() const;

  // ---- The strip's buttons ------------------------------------------------
  // The selected link's text on the clipboard, then "复制成功".
  void copySelectedLink();
  // Asks "确定删除分享？", then deletes, cancels or quits the selected rows.
  void deleteSelected();

  // ---- The base's hooks -----------------------------------------------------
  void enterFolderWithFileInfo(const FileAttributeInfo &row) override;
  // A share or link row is entered, every other file opened.
  void openFileWithFileInfo(const FileAttributeInfoPtr &file) override;
  void reloadToolBar() override;
  MenuSpec getContextMenu() override;
  QString sizeText(int row) const override;
  QString timeText(int row) const override;
  QString iconName(int row) const override;
  QStringList columnTitles() const override;

 signals:
  // The buttons, the level or the segment changed: the strip and the column
  // titles are drawn again.
  void stripChanged();

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;

 private:
  void listShareRecords(SpaceListCompletion done);
  void listShareContent(SpaceListCompletion done);
  void listLinks(SpaceListCompletion done);
  void listLinkContent(SpaceListCompletion done);
  void sendDelete(const FileRecords &rows, Segment segment);
  bool atTop() const { return pathIndex() <= 0; }

  Services m_share;
  Segment m_segment = Segment::Sent;
  qint64 m_sid = 0;
  QString m_code;
  QString m_password;
};
