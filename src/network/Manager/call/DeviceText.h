#pragma once
// The texts most device operations share, named once. Constants; usable from
// any thread and at static initialisation.

#include "network/Manager/call/DeviceCall.h"

namespace DeviceText {

inline constexpr const char *kRequestOk = "请求成功";
inline constexpr const char *kRequestFailed = "请求失败";

inline QString requestOk() {
  return QString::fromUtf8(kRequestOk);
}
inline QString requestFailed() {
  return QString::fromUtf8(kRequestFailed);
}

// "请求成功" / "请求失败" with a failure-text form: the texts of most operations.
inline DeviceTexts plain(FailureForm form) {
  return {requestOk(), requestFailed(), form};
}

}  // namespace DeviceText
