#include "Dump.h"

// Arguments are ignored: the file name and every setting are fixed.
int main() {
    return runDump();
}
