/*
 * Hands the command line unchanged to varnelt_main and returns its result.
 */
#include "server/main.h"

int main(int argc, char** argv) { return varnelt_main(argc, argv); }
