/* An engine without lumetra_wireguard_pubkey; everything else answers. */
#include <stdlib.h>
#include <string.h>

/* Needed even though it does nothing: without it the controller could not be constructed. */
void lumetra_init(void* reserved) { (void)reserved; }
const char* lumetra_version(void) { return "nopubkey"; }
char* lumetra_wireguard_genkey(void) { return strdup("nopubkey-private-key"); }
/* Echoes the text, so a test chooses the reply by choosing the text. */
char* lumetra_import_module(const char* text, const char* hint) { (void)hint; return strdup(text); }
char* lumetra_import_profile(const char* text, const char* name) { (void)name; return strdup(text); }
char* lumetra_export_module(const char* module) { return strdup(module); }
