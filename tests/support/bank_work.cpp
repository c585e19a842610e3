#include "support/bank_work.h"

#include <cstdlib>

namespace idchar_test {

idchar::BankWork& ThreadBankWork() {
  thread_local idchar::BankWork work;
  // A test that cannot get its work has nothing to check.
  thread_local const bool ready = idchar::AllocateBankWork(work) || (std::abort(), false);
  (void)ready;
  return work;
}

}  // namespace idchar_test
