/*
 * Passes the command line to RunBrandwick and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return brandwick::RunBrandwick(argc, argv);
}
