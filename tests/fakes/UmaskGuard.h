#pragma once
// Sets the process's file mask for one test and puts the earlier one back
// when it goes, a failed assertion's early return included.

#include <sys/stat.h>

namespace testkit {

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : m_old(::umask(mask)) {}
  ~UmaskGuard() { ::umask(m_old); }
  UmaskGuard(const UmaskGuard &) = delete;
  UmaskGuard &operator=(const UmaskGuard &) = delete;

 private:
  mode_t m_old;
};

}  // namespace testkit
