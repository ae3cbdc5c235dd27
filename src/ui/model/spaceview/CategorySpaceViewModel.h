#pragma once
// The category spaces: every file of one kind that the device's file
// database knows, as one flat list in no folder. They page, sort, select and
// open like the user's own space (the same tool bar and menu); only the
// request differs: the category listing replaces the folder listing at every
// level. A failed listing is told on the space's own screen, after the path
// bar and the tool bar are rebuilt (a failed first listing leaves neither
// empty). A change of a device folder reads none of them again: their "/"
// is no folder of the device.
//
//   PictureViewModel   ["pic"]
//   VideoViewModel     ["video"]
//   AudioViewModel     ["audio"]
//   DocumentViewModel  ["txt", "doc", "xls", "ppt", "pdf"]
//
// Paging is the base's (200 rows a page, a re-read asks page 0 for every
// loaded row, only the newest request's reply applies) with the device's own
// page count after a next page: "pages" 0 there ends the paging.
//
// Threading and ownership as PrivateSpaceViewModel; the category service
// outlives the model.

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class CategorySpaceViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/");

  CategorySpaceViewModel(SpaceServices services, IClassifyListService *classify, QStringList categories,
                         QObject *parent = nullptr);

  // The categories every request names.
  const QStringList &categoryList() const { return m_categories; }

  // The name and, on a second line, the folder it is in ("我的空间/docs"):
  // files of one name from many folders are told apart by it.
  QString nameToolTip(int row) const override;

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;
  qint64 pagesAfterNextPage(const std::optional<qint64> &replyPages) const override;
  bool rebuildsBarsOnFailedListing() const override { return true; }
  bool showsDeviceFolder() const override { return false; }

 private:
  IClassifyListService *m_classify;
  QStringList m_categories;
};

class PictureViewModel : public CategorySpaceViewModel {
  Q_OBJECT
 public:
  static QStringList categories() { return {QStringLiteral("pic")}; }
  PictureViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent = nullptr)
      : CategorySpaceViewModel(std::move(services), classify, categories(), parent) {}
};

class VideoViewModel : public CategorySpaceViewModel {
  Q_OBJECT
 public:
  static QStringList categories() { return {QStringLiteral("video")}; }
  VideoViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent = nullptr)
      : CategorySpaceViewModel(std::move(services), classify, categories(), parent) {}
};

class AudioViewModel : public CategorySpaceViewModel {
  Q_OBJECT
 public:
  static QStringList categories() { return {QStringLiteral("audio")}; }
  AudioViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent = nullptr)
      : CategorySpaceViewModel(std::move(services), classify, categories(), parent) {}
};

class DocumentViewModel : public CategorySpaceViewModel {
  Q_OBJECT
 public:
  static QStringList categories() {
    return {QStringLiteral("txt"), QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("ppt"),
            QStringLiteral("pdf")};
  }
  DocumentViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent = nullptr)
      : CategorySpaceViewModel(std::move(services), classify, categories(), parent) {}
};
