/*
 * Hands the process arguments to EvalMain and exits with its status.
 */
#include "eval_main.h"

int main(int argc, char** argv) { return idchar::EvalMain(argc, argv); }
