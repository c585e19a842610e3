#include "support/bank_work.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace idchar_test {

idchar::BankWork& ThreadBankWork() {
  // Each thread's work is owned by a process-wide list and released at exit;
  // the thread keeps only a pointer. A thread_local object with a destructor
  // would be destroyed in freed memory on mingw-w64, whose emulated TLS frees
  // a thread's storage before running its thread_local destructors.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<idchar::BankWork>> owned;
  thread_local idchar::BankWork* work = nullptr;
  if (work == nullptr) {
    auto fresh = std::make_unique<idchar::BankWork>();
    // A test that cannot get its work has nothing to check.
    if (!idchar::AllocateBankWork(*fresh)) std::abort();
    std::lock_guard<std::mutex> lock(mutex);
    owned.push_back(std::move(fresh));
    work = owned.back().get();
  }
  return *work;
}

}  // namespace idchar_test
