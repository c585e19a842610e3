/*
 * Hands the arguments to CardsMain and returns its status.
 */
#include "cards_main.h"

int main(int argc, char** argv) { return idchar::cards::CardsMain(argc, argv); }
