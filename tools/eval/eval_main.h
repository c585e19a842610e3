// The evaluation's command line: renders a test set, runs it through an
// engine loaded from a directory and reports the figures. Returns the
// process exit status.
#pragma once

namespace idchar {

int EvalMain(int argc, char** argv);

}  // namespace idchar
