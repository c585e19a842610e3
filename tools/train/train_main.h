// The trainer's command line: renders the samples, trains the classifier and
// writes the model file. Returns the process exit status.
#pragma once

namespace idchar {

int TrainMain(int argc, char** argv);

}  // namespace idchar
