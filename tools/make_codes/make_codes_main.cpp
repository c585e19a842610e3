/*
 * Entry point of the stand-alone make_codes program, which passes its arguments to MakeCodesMain.
 */
#include "make_codes_command.h"

int main(int argc, char** argv) { return idchar::codes::MakeCodesMain(argc, argv); }
