#include "util.h"

int main(void) {
    /* TODO: read the options */
    return run(); // todo: check the result
}
