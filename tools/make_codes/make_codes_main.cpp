#include "charset_list.h"

int main(int argc, char** argv) { return idchar::codes::MakeCodesMain(argc, argv); }
