// The filter bank's per-caller work for tests that filter through a bank of
// their own: one per thread, obtained on the thread's first use.
#pragma once

#include "features/gabor_bank.h"

namespace idchar_test {

idchar::BankWork& ThreadBankWork();

}  // namespace idchar_test
