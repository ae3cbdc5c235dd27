// Pass-through calls to a node's data-collection client, found by context.

#include "pgCollect.h"

#include "CPGDataCollectClt.h"

unsigned int pgCollectSetEnable(unsigned int context, unsigned int value) {
  CPGDataCollectClt *client = pgCollectRegistry().Find(context);
  if (!client) return 0;
  // SetEnable reports nothing back, so 1 means only that the context has a client.
  client->SetEnable(value);
  return 1;
}

unsigned int pgCollectSetCallback(unsigned int context, unsigned int index, IPGDataCollectProc *callback) {
  CPGDataCollectClt *client = pgCollectRegistry().Find(context);
  // The result is 0 both for an unknown context and when the client refuses the index or callback.
  return client && client->SetCallback(index, callback) ? 1 : 0;
}

unsigned int pgCollectPutRequest(unsigned int context, unsigned int action, unsigned int flags,
                                 unsigned int order, unsigned int timeoutSec, const void *data,
                                 unsigned int len) {
  CPGDataCollectClt *client = pgCollectRegistry().Find(context);
  // Passes on the client's own value instead of reducing it to 0 or 1.
  return client ? client->PutRequest(action, flags, order, timeoutSec, data, len) : 0;
}

unsigned int pgCollectGetReply(unsigned int context, unsigned int sessId, unsigned int *action, void *buf,
                               unsigned int *size) {
  CPGDataCollectClt *client = pgCollectRegistry().Find(context);
  // For an unknown context the result is 0 and action, buf and size are left untouched.
  return client && client->GetReply(sessId, action, buf, size) ? 1 : 0;
}
