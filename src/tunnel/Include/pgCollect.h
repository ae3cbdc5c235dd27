#pragma once
// Pass-through calls to the data-collection client of the node that was
// initialised with a context value. Each finds the client in the process-wide
// registry and returns 0 when none is registered for the context.
//
// Threading: any thread.

#include <cstdint>

class IPGDataCollectProc;

// 1 after setting the client's enabled word.
unsigned int pgCollectSetEnable(unsigned int context, unsigned int value);
// 1 after setting the completion callback of one action code (0..5); 0 above 5.
unsigned int pgCollectSetCallback(unsigned int context, unsigned int index, IPGDataCollectProc *callback);
// The request's session identifier, or 0.
unsigned int pgCollectPutRequest(unsigned int context, unsigned int action, unsigned int flags,
                                 unsigned int order, unsigned int timeoutSec, const void *data,
                                 unsigned int len);
// 1 with a finished request's reply copied (*size in: room, out: length).
unsigned int pgCollectGetReply(unsigned int context, unsigned int sessId, unsigned int *action, void *buf,
                               unsigned int *size);
