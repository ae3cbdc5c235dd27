/*
 * Runs the notebook screen: the list of notes, the editor, and the steps that save, delete, export
 * and move a note between the normal and the private area. A list reply goes through applyList,
 * which picks the row to select; showSelected then empties the editor and fetches that note's
 * text, or showNew opens an empty draft. Row, add, tab, export and move actions pass through
 * guardUnsaved before they replace or use the text. List and content requests carry tickets, so
 * only the newest reply of each kind counts.
 */
#include "ui/model/notebook/NoteBookMainViewModel.h"

#include "common/LogHelpers.h"

#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/notebook/NoteBookExport.h"
#include "ui/model/safebox/SafeBoxPasswordRules.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/DownloadFolderText.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QStringDecoder>

using namespace notebook;

namespace {

const QString kStatusUninited = QStringLiteral("uninited");
const QString kStatusUnmounted = QStringLiteral("unmounted");
const QString kStatusMounted = QStringLiteral("mounted");

// The note's bytes as text, or nothing when they are not UTF-8.
std::optional<QString> utf8(const QByteArray &bytes) {
  // Stateless makes a sequence cut off at the end an error instead of a remainder kept for a next
  // chunk.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a proxy that converts when it is assigned to the QString, so hasError() means
  // something only after this line.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Only a missing title gets the placeholder; an empty one stays empty.
QString shownTitle(const NoteBookListModel &note) {
  return note.title.value_or(NoteBookText::kUnknownTitle);
}

}  // namespace

// ---- NoteBookListRows ------------------------------------------------------------------

int NoteBookListRows::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_notes.size());
}

QVariant NoteBookListRows::data(const QModelIndex &index, int role) const {
  // This check keeps the row within m_notes, so at() below cannot run out of range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const NoteBookListModel &note = m_notes.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return shownTitle(note);
    case TimeRole:
      return note.listTime();
    case SelectedRole:
      return note.is_select;
    default:
      return {};
  }
}

QHash<int, QByteArray> NoteBookListRows::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(TimeRole, "time");
  names.insert(SelectedRole, "selected");
  return names;
}

void NoteBookListRows::setNotes(QList<NoteBookListModel> notes) {
  beginResetModel();
  m_notes = std::move(notes);
  endResetModel();
}

void NoteBookListRows::markSelected(const std::optional<QString> &nid) {
  for (int row = 0; row < m_notes.size(); ++row) {
    NoteBookListModel &note = m_notes[row];
    // Without an identifier every mark is cleared. A row that has none is never marked here, even
    // then, because nid is tested first.
    const bool mark = nid && note.nid == nid;
    // Only rows that change are announced: moving the mark from row 2 to row 5 emits two signals.
    if (note.is_select == mark) continue;
    note.is_select = mark;
    emit dataChanged(index(row), index(row), {SelectedRole});
  }
}

int NoteBookListRows::selectedRow() const {
  for (int row = 0; row < m_notes.size(); ++row)
    if (m_notes.at(row).is_select) return row;
  return -1;
}

// ---- NoteBookMainViewModel ---------------------------------------------------------------

NoteBookMainViewModel::NoteBookMainViewModel(NoteBookServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

QString NoteBookMainViewModel::accountText() const {
  QString name;
  if (m_services.session) {
    const std::optional<UserInfo> last = m_services.session->storedUser(false);
    if (last) name = last->userName().value_or(QString());
  }
  return QStringLiteral("账号: ") + name;
}

void NoteBookMainViewModel::toast(const QString &message, QObject *container) {
  // Empty messages are dropped here because moveTo and submitPassword pass on the device's text,
  // which may be empty.
  if (m_services.toasts && !message.isEmpty())
    m_services.toasts->makeToast(container ? container : m_view.data(), message);
}

void NoteBookMainViewModel::confirm(const QString &title, const QString &message, const QString &cancelTitle,
                                    const QString &okTitle, Action ok) {
  // Without a dialog service the action does not run, so nothing that needs a confirmation happens
  // unasked.
  if (!m_services.dialogs) return;
  ConfirmRequest request{title, message, true, okTitle, cancelTitle};
  m_services.dialogs->confirm(m_view, request,
                              [self = QPointer<NoteBookMainViewModel>(this), ok = std::move(ok)](int code) {
                                // Testing self first is what lets callers capture a bare this in
                                // ok.
                                if (self && code == IDialogs::kOk) ok();
                              });
}

void NoteBookMainViewModel::guardUnsaved(Action action) {
  if (!m_isChange) {
    action();
    return;
  }
  if (!m_services.dialogs) return;
  ConfirmRequest request{QStringLiteral("修改未保存"), QStringLiteral("是否保存修改?"), true,
                         QStringLiteral("保存"), QStringLiteral("不保存")};
  m_services.dialogs->confirm(
      m_view, request, [self = QPointer<NoteBookMainViewModel>(this), action = std::move(action)](int code) {
        if (!self) return;
        // Saving takes the place of the action, which is then dropped, not postponed. Any code
        // other than kOk runs it and lets the changes go.
        if (code == IDialogs::kOk)
          self->tapSave();
        else
          action();
      });
}

void NoteBookMainViewModel::setEditor(const QString &text) {
  // The member is set before the signal, so a listener that reads the text back gets the new one.
  m_editorText = text;
  emit editorTextReplaced(text);
}

// ---- The list ------------------------------------------------------------------------------

void NoteBookMainViewModel::loadData() {
  reload(std::nullopt);
}

void NoteBookMainViewModel::reload(const std::optional<QString> &prefer) {
  m_isChange = false;
  emit stateChanged();
  if (!m_services.notes) return;
  // Example: a tab switch takes ticket 7 and a search 8; the reply to 7 is ignored even if it
  // comes last. A missing or malformed reply leaves the present rows as they are.
  const quint64 ticket = ++m_listTicket;
  m_services.notes->list(area(), m_pattern,
                         [self = QPointer<NoteBookMainViewModel>(this), ticket, prefer](
                             std::optional<QJsonValue> data, const QString &) {
                           // Only the latest request counts (a tab or a search may have followed).
                           if (!self || ticket != self->m_listTicket || !data) return;
                           const auto notes = NoteBookListModel::listFrom(*data);
                           if (!notes) return;
                           self->applyList(*notes, prefer);
                         });
}

void NoteBookMainViewModel::applyList(const QList<NoteBookListModel> &notes,
                                      const std::optional<QString> &prefer) {
  QList<NoteBookListModel> rows = notes;
  for (NoteBookListModel &note : rows) note.is_select = false;
  // Row 0 is the fallback when no note is preferred or the preferred one is not in the reply. With
  // notes a, b, c and c preferred, the loop moves the choice to 2.
  int chosen = rows.isEmpty() ? -1 : 0;
  if (prefer) {
    for (int row = 0; row < rows.size(); ++row)
      if (rows.at(row).nid == prefer) {
        chosen = row;
        break;
      }
  }
  if (chosen >= 0) {
    rows[chosen].is_select = true;
    // The copy is taken before the rows are moved into the list model below.
    m_selected = rows.at(chosen);
  }
  m_rows.setNotes(std::move(rows));
  if (chosen >= 0) {
    // An empty draft (an empty area, a search without a match) is no draft:
    // the first note shows.
    if (m_isNew && m_editorText.isEmpty()) m_isNew = false;
    // For a draft that holds text m_isNew is still set, and showSelected then leaves the editor
    // alone.
    showSelected();
    return;
  }
  m_isNew = true;
  // The draft remembers the area it was begun in, and tapSave sends it there.
  m_composeArea = area();
  m_selected = NoteBookListModel();
  showNew();
}

void NoteBookMainViewModel::search(const QString &text) {
  m_pattern = text;
  loadData();
}

void NoteBookMainViewModel::clickRow(int row) {
  if (row < 0 || row >= notes().size()) return;
  // The identifier is copied now, because a list reply can replace the rows while the prompt is
  // open.
  const std::optional<QString> nid = notes().at(row).nid;
  const int clicked = row;
  guardUnsaved([this, nid, clicked] {
    // The list may have changed while the prompt was up: find the note again.
    if (nid) {
      selectNote(*nid);
    } else if (clicked < notes().size() && !notes().at(clicked).nid) {
      // A note without an identifier can be found again only by its row, and markSelected cannot
      // mark it, so the marks are just cleared.
      m_isNew = false;
      m_rows.markSelected(std::nullopt);
      m_selected = notes().at(clicked);
      showSelected();
    }
  });
}

void NoteBookMainViewModel::selectNote(const QString &nid) {
  for (const NoteBookListModel &note : notes()) {
    // If the note has left the list, the loop ends without a match and the selection and editor
    // stay as they were.
    if (note.nid != nid) continue;
    m_isNew = false;
    m_rows.markSelected(nid);
    m_selected = note;
    m_selected.is_select = true;
    showSelected();
    return;
  }
}

// ---- The editor ----------------------------------------------------------------------------

void NoteBookMainViewModel::showSelected() {
  m_isChange = false;
  m_noteButtons = true;
  // A draft has no stored text to fetch, so only the flags change and what was typed stays.
  if (m_isNew) {
    emit stateChanged();
    return;
  }
  m_titleText = shownTitle(m_selected);
  m_timeText = m_selected.editorTime();
  // Nothing of the note shown before stays under this note's title.
  setEditor(QString());
  // A stored note is edited only over its own text; a record without an
  // identifier has no stored text to wait for (a save creates a note).
  m_noteText = m_selected.nid ? NoteText::Loading : NoteText::Shown;
  emit stateChanged();
  if (m_selected.nid) fetchContent(*m_selected.nid);
}

void NoteBookMainViewModel::setNoteText(NoteText state) {
  if (m_noteText == state) return;
  m_noteText = state;
  emit stateChanged();
}

bool NoteBookMainViewModel::editorHoldsTheNote() {
  // Only a failed fetch is explained to the user; while the text is still loading the refusal is
  // silent.
  if (m_noteText == NoteText::Failed) toast(kNotOpened);
  return m_noteText == NoteText::Shown;
}

void NoteBookMainViewModel::fetchContent(const QString &nid) {
  if (!m_services.notes) return;
  // Only the newest request counts: an older reply for the same note (a
  // cancel pressed twice) must not replace what was typed since.
  const quint64 ticket = ++m_contentTicket;
  m_services.notes->content(nid, [self = QPointer<NoteBookMainViewModel>(this), nid, ticket](
                                     ContentStatus status, const QByteArray &bytes) {
    // A reply for a note that is no longer shown is dropped.
    if (!self || self->m_isNew || self->m_selected.nid != nid || ticket != self->m_contentTicket) return;
    if (status == ContentStatus::TooLarge) {
      self->setNoteText(NoteText::Failed);
      self->toast(kTooLarge);
      return;
    }
    const std::optional<QString> text = status == ContentStatus::Fetched ? utf8(bytes) : std::nullopt;
    if (!text) {
      // The editor stays empty and read-only: saving it would replace the
      // stored note with nothing but what was typed.
      self->setNoteText(NoteText::Failed);
      self->toast(kNotOpened);
      return;
    }
    // The fetched text becomes the baseline against which textEdited measures changes, so it is
    // stored before the editor is filled.
    self->m_selected.detail = *text;
    self->m_isChange = false;
    self->setEditor(*text);
    // Shown is set only once the text is in place, because tapSave and exportText take it as proof
    // that the editor holds the note.
    self->m_noteText = NoteText::Shown;
    emit self->stateChanged();
  });
}

void NoteBookMainViewModel::showNew() {
  // A draft has nothing to wait for, so it can be edited and saved at once.
  m_noteText = NoteText::Shown;
  m_titleText.clear();
  m_timeText = kNewNoteTime;
  m_noteButtons = false;
  setEditor(QString());
  emit stateChanged();
}

void NoteBookMainViewModel::startComposing() {
  m_isNew = true;
  m_composeArea = area();
  m_isChange = false;
  // The blank record has an empty detail, so the first typed character already counts as a change.
  // With m_isNew set, a content reply still under way for the former note is dropped.
  m_selected = NoteBookListModel();
  m_rows.markSelected(std::nullopt);
  showNew();
}

void NoteBookMainViewModel::tapAdd() {
  guardUnsaved([this] { startComposing(); });
}

void NoteBookMainViewModel::tapCancel() {
  // For a stored note this throws the edits away by fetching its text again.
  showSelected();
}

void NoteBookMainViewModel::textEdited(const QString &text) {
  if (isEditorReadOnly()) return;
  m_editorText = text;
  // The comparison is with the stored text, not the previous keystroke: typing "c" after a stored
  // "ab" sets the flag, and deleting it clears the flag again. The signal goes out only when the
  // flag flips.
  const bool changed = text != m_selected.detail;
  if (changed == m_isChange) return;
  m_isChange = changed;
  emit stateChanged();
}

void NoteBookMainViewModel::tapSave() {
  if (!editorHoldsTheNote()) return;
  if (m_editorText.isEmpty()) {
    toast(QStringLiteral("当前笔记内容为空，请输入文本。"));
    return;
  }
  if (!m_services.notes) return;
  // A listed record without an identifier is also saved as a new note, but into the area now open,
  // while a draft goes to the area it was begun in.
  const bool create = m_isNew || !m_selected.nid;
  const int saveArea = m_isNew ? m_composeArea : area();
  const std::optional<QString> nid = create ? std::nullopt : m_selected.nid;
  m_services.notes->save(m_editorText.toUtf8(), saveArea, nid,
                         [self = QPointer<NoteBookMainViewModel>(this), create](
                             std::optional<QJsonValue> data, const QString &) {
                           if (!self) return;
                           // On failure m_isChange keeps its value, so unsaved text is still
                           // guarded.
                           if (!data) {
                             self->toast(QStringLiteral("保存失败!"));
                             return;
                           }
                           self->m_isChange = false;
                           self->toast(QStringLiteral("保存成功!"));
                           if (!create) {
                             // No note is preferred here, so the reload selects the first row.
                             self->loadData();
                             return;
                           }
                           // The created note becomes the selected one; composing ends.
                           const NoteBookListModel created = NoteBookListModel::fromEntry(data->toObject());
                           self->m_isNew = false;
                           self->m_selected = created;
                           self->reload(created.nid);
                         });
}

// ---- Delete, export ----------------------------------------------------------------------

void NoteBookMainViewModel::tapDelete() {
  confirm(
      QStringLiteral("删除笔记"), QStringLiteral("彻底删除，不进入回收站？"), QString(), QString(), [this] {
        // The selection is read when the user confirms, not when the button was tapped. A draft
        // has no identifier, so nothing is removed.
        if (!m_selected.nid || !m_services.notes) return;
        m_services.notes->remove({*m_selected.nid}, [self = QPointer<NoteBookMainViewModel>(this)](
                                                        std::optional<QJsonValue> data, const QString &text) {
          if (!self) return;
          if (!data) {
            // The device's own words go to the log only; the user reads the short toast.
            printLog(QStringLiteral("note deletion failed: ") + text);
            self->toast(QStringLiteral("删除失败!"));
            return;
          }
          self->toast(QStringLiteral("删除成功!"));
          self->loadData();
        });
      });
}

void NoteBookMainViewModel::tapDownload() {
  // With unsaved changes, "保存" saves and writes nothing; "不保存" exports the
  // text as it stands.
  guardUnsaved([this] { exportText(); });
}

void NoteBookMainViewModel::exportText() {
  if (!editorHoldsTheNote()) return;
  QString stored = m_services.settings ? m_services.settings->get(Settings::kDownloadFolder) : QString();
  std::optional<QString> folder;
  // The session's default serves only when no folder is stored. With neither, folder stays empty
  // and the failure toast follows.
  if (stored.isEmpty()) {
    if (m_services.session) folder = m_services.session->defaultDownloadFolder();
  } else {
    folder = DownloadFolderText::decode(stored);
  }
  const std::optional<QString> written = folder ? NoteBookExport::write(*folder, m_editorText) : std::nullopt;
  toast(written ? QStringLiteral("下载成功") : QStringLiteral("下载失败"));
}

// ---- Tabs and the private area -------------------------------------------------------------

void NoteBookMainViewModel::tapNormal() {
  guardUnsaved([this] { normalBook(); });
}

// The unlock record is kept, so going back to the private area in the same session needs no
// password.
void NoteBookMainViewModel::normalBook() {
  m_isPrivacy = false;
  // A draft belongs to the area it was begun in: switching drops it.
  m_isNew = false;
  loadData();
}

void NoteBookMainViewModel::privacyBook() {
  m_isPassInput = true;
  // The unlock is tied to the present session; tapPrivacy compares this key before it skips the
  // password.
  m_unlockedFor = sessionKey();
  m_isPrivacy = true;
  m_isNew = false;
  loadData();
}

QByteArray NoteBookMainViewModel::sessionKey() const {
  if (!m_services.session) return {};
  const std::optional<UserInfo> user = m_services.session->user();
  if (!user) return {};
  // The zero character keeps the fields apart: without it "ab" with "c" and "a" with "bc" would
  // both join to "abc". Hashing means the member does not hold the session text itself.
  const QString joined =
      QStringList{user->baseUrl().value_or(QString()), user->sn().value_or(QString()),
                  user->userName().value_or(QString()), user->session().value_or(QString())}
          .join(QChar(0));
  return QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256);
}

void NoteBookMainViewModel::forgetPassword() {
  m_isPassInput = false;
  m_unlockedFor.clear();
}

// Asks the device for the safe box's status on every call and runs mounted only when it is
// mounted. The two other known states forget the unlock and offer the way to the safe box; an
// unknown status does nothing.
void NoteBookMainViewModel::askSafeBox(std::function<void()> mounted, bool forMove) {
  if (!m_services.notes) return;
  m_services.notes->safeBoxStatus([self = QPointer<NoteBookMainViewModel>(this), mounted = std::move(mounted),
                                   forMove](std::optional<QJsonValue> data, const QString &) {
    if (!self || !data || !data->isObject()) return;
    const QJsonValue value = data->toObject().value(QStringLiteral("status"));
    if (!value.isString()) return;
    const QString status = value.toString();
    const QString failed = forMove ? QStringLiteral("移入保险箱失败") : QStringLiteral("打开私密笔记失败");
    const QString again = forMove ? QStringLiteral("重新移入") : QStringLiteral("重新打开");
    // self is used unchecked here because confirm tests its own pointer to the same object before
    // it runs the action.
    auto toSafeBox = [self] {
      if (self->m_services.events) emit self->m_services.events->notebookSafeBoxPrivacySetting();
    };
    if (status == kStatusUninited) {
      self->forgetPassword();
      self->confirm(failed, QStringLiteral("保险箱尚未开启，请开启后") + again, QStringLiteral("暂不开启"),
                    QStringLiteral("开启保险箱"), toSafeBox);
    } else if (status == kStatusUnmounted) {
      self->forgetPassword();
      self->confirm(failed, QStringLiteral("保险箱尚未登录，请登录后") + again, QStringLiteral("暂不登录"),
                    QStringLiteral("前往登录"), toSafeBox);
    } else if (status == kStatusMounted) {
      mounted();
    }
  });
}

void NoteBookMainViewModel::tapPrivacy() {
  // The order is safe box, unsaved changes, password: a box that is not mounted ends the attempt
  // before the user is asked about the text.
  askSafeBox(
      [this] {
        guardUnsaved([this] {
          // Both tests are needed: the flag says a password was accepted, the key that it was for
          // this same session. After a change of account the hashes differ and the sheet opens.
          if (m_isPassInput && m_unlockedFor == sessionKey()) {
            privacyBook();
            return;
          }
          forgetPassword();
          emit unlockSheetRequested();
        });
      },
      false);
}

void NoteBookMainViewModel::submitPassword(const QString &password, QObject *sheet) {
  namespace Rules = SafeBoxPasswordRules;
  // These checks run before the device is asked, and their messages appear on the sheet, where the
  // password can be corrected.
  if (Rules::hasSpace(password)) return toast(Rules::kHasSpace, sheet);
  if (password.isEmpty()) return toast(Rules::kEmpty, sheet);
  if (!Rules::lengthFits(password)) return toast(Rules::kOldLength, sheet);
  // A second submit is ignored until the first is answered.
  if (m_unlocking || !m_services.notes) return;
  m_unlocking = true;
  m_services.notes->unlockSafeBox(
      password, [self = QPointer<NoteBookMainViewModel>(this)](bool ok, const QString &text) {
        if (!self) return;
        // The flag is cleared before the result is looked at, so a refused password can be tried
        // again.
        self->m_unlocking = false;
        // The sheet is not captured, since it may be closed by the time the reply comes; the
        // outcome is shown on the home container or, without one, on the view.
        QObject *home = self->m_services.homeContainer ? self->m_services.homeContainer : self->m_view.data();
        if (!ok) {
          self->toast(text, home);
          return;
        }
        self->toast(QStringLiteral("验证成功"), home);
        emit self->unlockSheetDone();
        self->privacyBook();
      });
}

// ---- Moving between the areas ----------------------------------------------------------------

void NoteBookMainViewModel::tapMove() {
  guardUnsaved([this] {
    // Moving out needs only a confirmation, while moving in first makes sure that the safe box is
    // mounted.
    if (m_isPrivacy) {
      confirm(QStringLiteral("移出保险箱"), QStringLiteral("是否移出保险箱为普通笔记"), QString(), QString(),
              [this] { moveTo(kNormalArea); });
      return;
    }
    askSafeBox(
        [this] {
          confirm(QStringLiteral("移入保险箱"), QStringLiteral("是否移入保险箱为私密笔记"), QString(),
                  QString(), [this] { moveTo(kPrivateArea); });
        },
        true);
  });
}

void NoteBookMainViewModel::moveTo(int toArea) {
  // The note is the one selected when the user confirms; a draft has no identifier, so nothing is
  // moved.
  if (!m_selected.nid || !m_services.notes) return;
  m_services.notes->move(
      {*m_selected.nid}, toArea,
      [self = QPointer<NoteBookMainViewModel>(this)](std::optional<QJsonValue> data, const QString &text) {
        if (!self) return;
        if (!data) {
          self->toast(text);
          return;
        }
        self->toast(QStringLiteral("移动成功"));
        self->loadData();
      });
}
