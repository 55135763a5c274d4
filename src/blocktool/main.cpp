/*
 * Hands the command line to runBlocktool and returns its result.
 */
#include "Cli.h"

int main(int argc, char** argv) {
    return runBlocktool(argc, argv);
}
