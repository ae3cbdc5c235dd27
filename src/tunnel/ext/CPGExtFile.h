#pragma once
// The file extension: the local disk files of the file class's transfers
// (node extension slot 0). An instance is a buffered file stream opened by
// path and by the mode of its option text "(Option){(Mode){%u}}":
// 1 reads an existing file ("rb"), 2 reads and writes, creating a missing
// file ("rb+", else "wb+"), 3 creates or truncates ("wb+"); any other mode,
// or none, opens nothing.
//
// Every read and write first seeks to its 64-bit offset (from the start, in
// steps of at most 1 GiB), so calls may come in any order. Read answers 3
// when the whole length was read, 2 at the end of the file with the length
// cut to what was read, 0 on a failed seek or read; write answers 3 when
// every byte was written, 0 otherwise. The module keeps no state besides its
// IPGExtProc and logs nothing.
//
// Threading: an instance is used by the node's dispatch thread only.

#include "IPGClass.h"

class CPGExtFile : public IPGExt {
 public:
  void Release() override;
  void Link(IPGExt *, unsigned int) override {}
  int OnInitialize(unsigned int context, IPGExtProc *proc, unsigned int size) override;
  void OnClean() override {}
  int OnOpen(void **inst, const char *path, const char *option, unsigned int value, unsigned int instHandle,
             unsigned int zero) override;
  void OnClose(void *inst, unsigned int value0, unsigned int value1) override;
  int OnWrite(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override;
  int OnRead(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override;
  int OnStatus(void *, unsigned int, void *, unsigned int *, uint64_t) override { return 1; }

 private:
  IPGExtProc *m_proc = nullptr;
};
