/*
 * Starts the tool and passes on the exit code of uf_run.
 */
#include "unferry.h"

int main(int argc, char** argv) {
    return uf_run(argc, argv);
}
