/*
 * Hands the command line to runMain and exits with its status.
 */
#include "app/driver.h"

int main(int argc, char** argv) { return pelorin::runMain(argc, argv); }
