// What keeps libjack from locking the server's shared segment into this
// process's memory while a client opens: the updater's clients and the
// device program's alike.
#pragma once

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace midi_layer {

// libjack locks the server's whole shared segment into memory as it opens a
// client (37 MB with Debian's libjack; over 100 MB resident for the device
// program as root, against 7 MB without): milliseconds of page-table work in the
// open and at the exit, and all of it counted as this process's memory. We
// touch a few pages of it a cycle, which the server keeps resident anyway.
// So the opens run with a lock limit far below the segment and above the
// futex pages libjack locks too; a refused lock is no error to libjack. The
// limit is the process's, held lowered across every open of the process's
// clients (they open side by side); the capability that overrides it is the
// opening thread's, dropped by each opening thread. Both are given back once
// the clients are open.
class LockLimitLowered {
 public:
#if defined(__linux__)
  LockLimitLowered() {
    if (getrlimit(RLIMIT_MEMLOCK, &saved_) == 0 && saved_.rlim_cur > kLockLimit) {
      rlimit lowered = saved_;
      lowered.rlim_cur = kLockLimit;
      limited_ = setrlimit(RLIMIT_MEMLOCK, &lowered) == 0;
    }
  }
  ~LockLimitLowered() {
    if (limited_) setrlimit(RLIMIT_MEMLOCK, &saved_);
  }

 private:
  static constexpr rlim_t kLockLimit = 1 << 20;
  rlimit saved_{};
  bool limited_ = false;
#endif
};

class LockCapabilityDropped {
 public:
#if defined(__linux__)
  LockCapabilityDropped() {
    if (syscall(SYS_capget, &header_, caps_) == 0 && (caps_[kWord].effective & kBit) != 0) {
      __user_cap_data_struct without[2] = {caps_[0], caps_[1]};
      without[kWord].effective &= ~kBit;
      dropped_ = syscall(SYS_capset, &header_, without) == 0;
    }
  }
  ~LockCapabilityDropped() {
    if (dropped_) syscall(SYS_capset, &header_, caps_);
  }

 private:
  static constexpr int kWord = CAP_IPC_LOCK / 32;
  static constexpr unsigned kBit = 1u << (CAP_IPC_LOCK % 32);
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps_[2]{};
  bool dropped_ = false;
#endif
};

}  // namespace midi_layer
