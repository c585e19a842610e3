// The instruction-set levels a test could not run on this processor, made
// visible: the levels it can run are checked, and the test then ends as
// skipped with the names of the others, rather than passing as if it had
// checked them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/cpu.h"

namespace idchar_test {

class MissingLevels {
 public:
  // True when `level` runs here; otherwise remembers it. Lifts the ceiling.
  bool Runs(idchar::Isa level) {
    idchar::SetIsaCeiling(idchar::Isa::kAvx2);
    if (static_cast<int>(idchar::DetectIsa()) >= static_cast<int>(level)) return true;
    const std::string name = idchar::IsaName(level);
    if (("," + names_ + ",").find("," + name + ",") == std::string::npos) {
      names_ += (names_.empty() ? "" : ",") + name;
    }
    return false;
  }
  bool any() const { return !names_.empty(); }
  const std::string& names() const { return names_; }

 private:
  std::string names_;
};

}  // namespace idchar_test

// In a test body (or a helper it calls), after the levels that run.
#define IDCHAR_SKIP_MISSING_LEVELS(missing)                                                      \
  do {                                                                                           \
    if ((missing).any())                                                                         \
      GTEST_SKIP() << "not run at " << (missing).names() << ": not available on this processor"; \
  } while (0)
