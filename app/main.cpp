// Tensiograf on the parallel port the build talks to (ppdev by default).

#include "app/Tensiograf.h"

int main(int argc, char** argv) {
    return RunTensiograf(argc, argv);
}
