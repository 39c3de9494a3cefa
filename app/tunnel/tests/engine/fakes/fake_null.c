/* An engine whose every function answers NULL. */
#include <stddef.h>

/* Init has to exist so that construction succeeds and the nulls come from the operations. */
void lumetra_init(void* reserved) { (void)reserved; }
/* Read as "Unknown", while a null from the functions below is a parse failure. */
const char* lumetra_version(void) { return NULL; }
char* lumetra_wireguard_genkey(void) { return NULL; }
char* lumetra_wireguard_pubkey(const char* key) { (void)key; return NULL; }
char* lumetra_import_module(const char* text, const char* hint) { (void)text; (void)hint; return NULL; }
char* lumetra_import_profile(const char* text, const char* name) { (void)text; (void)name; return NULL; }
char* lumetra_export_module(const char* module) { (void)module; return NULL; }
