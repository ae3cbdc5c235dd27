#pragma once
// The session record's keychain items, written in the background.
//
// A keychain call waits for the system keychain in a local event loop
// (SecretStore), so a timer or a reply can run in the middle of it. A writer
// that stored a record item by item could then be overtaken by a sign-out and
// put the signed-out user's tokens back afterwards. So writers never call the
// keychain themselves: they queue their writes and deletes here and return at
// once. The record in memory is the truth; the keychain follows, in order,
// one item at a time, from the event loop.
//
// A sign-out (cancelAndRemove) drops every queued write and queues the
// deletes; the item being written at that moment finishes and is deleted
// right after. A read sees what is queued (the latest queued write or delete
// of the item wins), so a record read back at once is the record stored.
//
// Threading: main thread. Without an application object there is no loop to
// follow in: the queue then runs at once, inside the call.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace SecretQueue {

// Queues storing data under key in the shared SecretStore.
void write(const QString &key, const QByteArray &data);
// Queues deleting the item.
void remove(const QString &key);
// The item as it will be once the queue has run: a queued write's data,
// nothing for a queued delete, else what the keychain holds now (a
// synchronous keychain read).
std::optional<QByteArray> read(const QString &key);
// Drops every queued write and delete, then queues deleting the keys.
void cancelAndRemove(const QStringList &keys);
// Runs what is queued to its end now (at shut-down, before the shared store
// goes; tests). Does nothing when called from inside the queue's own run.
void settle();
// Nothing queued and nothing under way.
bool idle();

}  // namespace SecretQueue
