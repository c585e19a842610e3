/*
 * Hands the arguments to the trainer and returns its exit code.
 */
#include "train_main.h"

int main(int argc, char** argv) { return idchar::TrainMain(argc, argv); }
