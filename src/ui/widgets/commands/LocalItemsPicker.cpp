/*
 * Lets the user choose local files and folders together and hands their paths to a callback. The
 * picker makes a new dialog for each request, and the dialog reports back through its finished
 * signal, which also updates the start folder shared with the picker. The dialog fills its place
 * list at once from the standard folders, while mounted disks arrive later from a background read.
 * That read's state is shared by pointer, so it outlasts whichever dialog or picker asked for it.
 */
#include "ui/widgets/commands/LocalItemsPicker.h"

#include "ui/model/Executor.h"
#include "ui/widgets/kit/OutsideText.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The tree's sizes and dates as the client's file lists write them ("316.4
// KB", "2023-11-14 22:13:23") and its kinds the Chinese way ("文件夹", "TXT
// 文件"): the file system model writes them in the system's locale and with
// the system's names of file types.
class PickerFileModel : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;
  QVariant data(const QModelIndex &index, int role) const override {
    // Only the shown text is replaced; other roles, and the size column of folders, fall through
    // to the base model.
    if (role == Qt::DisplayRole && index.isValid()) {
      if (index.column() == 1 && !isDir(index))
        return FileUtils::getFileSizeFormat(size(index)).value_or(QString());
      if (index.column() == 2) return kindOf(fileInfo(index));
      if (index.column() == 3) return DateText::of(lastModified(index).toSecsSinceEpoch());
    }
    return QFileSystemModel::data(index, role);
  }
  // Qt's Chinese catalogue calls the size column "体积"; every list of the
  // client calls it "大小".
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 1)
      return QStringLiteral("大小");
    return QFileSystemModel::headerData(section, orientation, role);
  }

 private:
  static QString kindOf(const QFileInfo &info) {
    if (info.isDir()) return QStringLiteral("文件夹");
    // suffix() is what follows the last dot, so "a.tar.gz" gives "GZ 文件"; a name without a dot
    // gives the bare "文件".
    const QString suffix = info.suffix().toUpper();
    return suffix.isEmpty() ? QStringLiteral("文件") : suffix + QStringLiteral(" 文件");
  }
};

// A disk mounted where desktops mount them: /media/<user>/<disk>,
// /run/media/<user>/<disk> or /mnt/<disk>.
bool mountedDisk(const QString &path) {
  // Empty parts are dropped and the count must match exactly: "/media/ann/USB" has three parts and
  // passes, while "/media/USB" with two and "/mnt/a/b" with three do not.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.size() == 3 && parts[0] == QLatin1String("media")) return true;
  if (parts.size() == 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
    return true;
  return parts.size() == 2 && parts[0] == QLatin1String("mnt");
}

}  // namespace

// Held by each copy of MountedDisks and by the posted work, so a read that answers late still
// finds its state when the object that began it is gone.
struct MountedDisks::State {
  IExecutor *executor = nullptr;
  Reader reader;
  // GUI thread only: whether a read is under way, and who waits for it.
  bool reading = false;
  struct Waiter {
    QPointer<QObject> context;
    std::function<void(QList<LocalPlace>)> done;
  };
  std::vector<Waiter> waiters;
};

MountedDisks::MountedDisks(IExecutor *executor, Reader reader) : m_state(std::make_shared<State>()) {
  m_state->executor = executor ? executor : &processExecutor();
  m_state->reader = reader ? std::move(reader) : Reader(&MountedDisks::readThisMachine);
}

void MountedDisks::read(QObject *context, std::function<void(QList<LocalPlace>)> done) {
  // The waiter is queued before the check below, so a caller arriving during a read is served by
  // that read's answer.
  m_state->waiters.push_back({context, std::move(done)});
  if (m_state->reading) return;
  m_state->reading = true;
  // The executor and the reader never change: the worker reads them as they are.
  m_state->executor->postBackground([state = m_state] {
    QList<LocalPlace> disks = state->reader();
    // No single waiter's context is given here, because the answer belongs to them all and the
    // flag must be reset even when some have gone; each context is checked on its own below.
    state->executor->postMain(nullptr, [state, disks = std::move(disks)] {
      // The flag and the list are reset before the callbacks run. A callback that calls read()
      // again then starts a new read and appends to the emptied list, not to the one being looped
      // over.
      state->reading = false;
      const std::vector<State::Waiter> waiters = std::exchange(state->waiters, {});
      for (const State::Waiter &waiter : waiters)
        if (waiter.context) waiter.done(disks);
    });
  });
}

QList<LocalPlace> MountedDisks::readThisMachine() {
  QList<LocalPlace> disks;
  for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
    const QString path = volume.rootPath();
    if (!volume.isValid() || !volume.isReady() || !mountedDisk(path)) continue;
    // The last path component serves as the name: "/media/ann/USB" is listed as "USB".
    disks.append({QFileInfo(path).fileName(), path});
  }
  return disks;
}

QList<LocalPlace> LocalItemsDialog::folderPlaces() {
  const QString home = QDir::homePath();
  QList<LocalPlace> places{{QStringLiteral("主文件夹"), home}};
  const std::pair<QStandardPaths::StandardLocation, const char *> standard[] = {
      {QStandardPaths::DesktopLocation, "桌面"},  {QStandardPaths::DocumentsLocation, "文档"},
      {QStandardPaths::DownloadLocation, "下载"}, {QStandardPaths::PicturesLocation, "图片"},
      {QStandardPaths::MusicLocation, "音乐"},    {QStandardPaths::MoviesLocation, "视频"},
  };
  for (const auto &[location, name] : standard) {
    const QString path = QDir::cleanPath(QStandardPaths::writableLocation(location));
    // An unset folder falls back to the home folder: not a place of its own.
    if (path.isEmpty() || path == home || !QFileInfo(path).isDir()) continue;
    places.append({QString::fromUtf8(name), path});
  }
  // Added without a check and always last; the dialog relies on this when it inserts disks just
  // before the final row.
  places.append({QStringLiteral("文件系统"), QDir::rootPath()});
  return places;
}

LocalItemsDialog::LocalItemsDialog(const QString &startFolder, QWidget *parent, MountedDisks disks)
    : QDialog(parent),
      m_model(new PickerFileModel(this)),
      m_tree(new QTreeView(this)),
      m_placeList(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("选择要上传的文件或文件夹"));
  setObjectName(QStringLiteral("LocalItemsPicker"));
  m_model->setFilter(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  m_model->setReadOnly(true);
  m_model->setResolveSymlinks(false);
  const QString home = QDir::homePath();
  const QString start = QDir::cleanPath(startFolder.isEmpty() ? home : startFolder);
  // The slash matters: with home "/home/ann", a start of "/home/ann2" must not count as inside it
  // and gets the file system's root, while "/home/ann/Docs" keeps home as the root.
  const QString root = start == home || start.startsWith(home + u'/') ? home : QDir::rootPath();
  m_tree->setModel(m_model);
  m_tree->setRootIndex(m_model->setRootPath(root));
  m_model->setRootPath(start);  // loads the start folder's rows first
  const QModelIndex startIndex = m_model->index(start);
  // Expands the start folder and then each parent up to the tree's root, which is not expanded
  // itself; when start and root are the same folder the loop does nothing.
  for (QModelIndex at = startIndex; at.isValid() && at != m_tree->rootIndex(); at = at.parent())
    m_tree->expand(at);
  // NoUpdate makes the start folder current without selecting it, so currentFolder() can report it
  // while the accept button stays disabled.
  m_tree->selectionModel()->setCurrentIndex(startIndex, QItemSelectionModel::NoUpdate);
  m_tree->scrollTo(startIndex, QAbstractItemView::PositionAtTop);
  m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_tree->setColumnWidth(0, 320);

  auto *buttons = new QDialogButtonBox(this);
  QPushButton *ok = buttons->addButton(QStringLiteral("上传"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected after setModel(), which gives the view a new selection model; a connection to an
  // earlier one would hear nothing.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this, ok] { ok->setEnabled(!selectedPaths().isEmpty()); });

  m_placeList->setObjectName(QStringLiteral("places"));
  m_placeList->setFixedWidth(130);
  m_placeList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_placeList->setTextElideMode(Qt::ElideMiddle);
  kit::showItemToolTipsAsText(m_placeList);
  for (const LocalPlace &place : folderPlaces()) addPlace(place, static_cast<int>(m_places.size()));
  connect(m_placeList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem *item) { openPlace(m_placeList->row(item)); });
  // The dialog is the context, so an answer that comes after it is destroyed is dropped. With five
  // places the root sits at row 4: the first disk goes in at 4 and pushes the root to 5, the
  // second goes in at 5, and the disks keep their order.
  disks.read(this, [this](const QList<LocalPlace> &found) {
    // Before the file system's root, which stays last.
    for (const LocalPlace &disk : found) addPlace(disk, static_cast<int>(m_places.size()) - 1);
  });

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("可同时选择多个文件和文件夹"), this));
  auto *panes = new QHBoxLayout;
  panes->addWidget(m_placeList);
  panes->addWidget(m_tree, 1);
  layout->addLayout(panes, 1);
  layout->addWidget(buttons);
  resize(760, 440);
}

void LocalItemsDialog::addPlace(const LocalPlace &place, int row) {
  // The place and its list item go in at the same row, since a click is turned into a place by row
  // number alone.
  m_places.insert(row, place);
  auto *item = new QListWidgetItem(place.name);
  // A disk's path carries its label, which the disk brings: the list shows
  // its item tooltips as they stand (kit::showItemToolTipsAsText above).
  item->setToolTip(place.path);
  m_placeList->insertItem(row, item);
}

QString LocalItemsDialog::rootFolder() const {
  return m_model->filePath(m_tree->rootIndex());
}

void LocalItemsDialog::showRoot(const QString &folder) {
  // Cleared before the root changes, so nothing chosen in the previous tree can be accepted once
  // it is out of view; this also disables the accept button.
  m_tree->selectionModel()->clearSelection();
  m_tree->setRootIndex(m_model->setRootPath(folder));
  // Keeps currentFolder() in step with the new root, again without selecting anything.
  m_tree->selectionModel()->setCurrentIndex(m_tree->rootIndex(), QItemSelectionModel::NoUpdate);
  m_tree->scrollToTop();
}

void LocalItemsDialog::openPlace(int index) {
  if (index < 0 || index >= m_places.size()) return;
  showRoot(m_places[index].path);
}

QString LocalItemsDialog::currentFolder() const {
  return m_model->filePath(m_tree->currentIndex());
}

QStringList LocalItemsDialog::selectedPaths() const {
  QModelIndexList rows = m_tree->selectionModel()->selectedRows(0);
  // The selection model lists rows in no useful order, so they are sorted by their position on
  // screen. Rows that are not laid out, such as those under a collapsed folder, have an empty
  // rectangle with top 0; among equal tops the row number decides.
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
    return m_tree->visualRect(a).top() < m_tree->visualRect(b).top() ||
           (m_tree->visualRect(a).top() == m_tree->visualRect(b).top() && a.row() < b.row());
  });
  QStringList paths;
  for (const QModelIndex &row : rows) paths << m_model->filePath(row);
  return paths;
}

void LocalItemsDialog::selectPaths(const QStringList &paths) {
  QItemSelectionModel *selection = m_tree->selectionModel();
  for (const QString &path : paths) {
    const QModelIndex index = m_model->index(path);
    // Select adds to what is already selected, and Rows covers every column, which selectedRows()
    // needs to count the row.
    if (index.isValid()) selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

LocalItemsPicker::LocalItemsPicker(QString startFolder, MountedDisks disks)
    : m_startFolder(std::make_shared<QString>(std::move(startFolder))), m_disks(std::move(disks)) {}

void LocalItemsPicker::pickLocalItems(QObject *anchor, std::function<void(QStringList)> done) {
  QWidget *parent = nullptr;
  // An anchor that is null, not a widget or in a hidden window cannot carry the dialog, so the
  // active window is used, which may itself be null.
  if (auto *widget = qobject_cast<QWidget *>(anchor); widget && widget->window()->isVisible())
    parent = widget->window();
  else
    parent = QApplication::activeWindow();
  auto *dialog = new LocalItemsDialog(*m_startFolder, parent, m_disks);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [start = m_startFolder, dialog, done = std::move(done)](int result) {
                     // The paths are read from the dialog's tree while it still exists. Cancelling
                     // gives an empty list, so done is called either way and the remembered folder
                     // stays. Picking "/home/ann/Docs/a.txt" stores "/home/ann/Docs"; picking the
                     // folder "/home/ann/Docs" stores its parent, "/home/ann".
                     const QStringList paths =
                         result == QDialog::Accepted ? dialog->selectedPaths() : QStringList();
                     // The next pick opens where this one found its items.
                     if (!paths.isEmpty()) *start = QFileInfo(paths.first()).absolutePath();
                     done(paths);
                   });
  // A later pick replaces this pointer, and it turns null by itself when the dialog is deleted.
  m_open = dialog;
  dialog->open();
}
