/* An engine without lumetra_init. */
#include <stdlib.h>
#include <string.h>

const char* lumetra_version(void) { return "noinit"; }
char* lumetra_wireguard_genkey(void) { return strdup("noinit-key"); }
