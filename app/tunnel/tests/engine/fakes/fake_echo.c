/* An engine that answers each text it is given as it came and records its arguments in globals the
   tests read through the same handle. Its version text is static: releasing it is a fault. */
#include <stdlib.h>
#include <string.h>

int fake_init_calls;
int fake_init_null_calls;
int fake_hint_was_null = -1;
char fake_last_text[65536];
char fake_last_second[1024];

static void record(const char* text, const char* second)
{
    strncpy(fake_last_text, text ? text : "", sizeof fake_last_text - 1);
    strncpy(fake_last_second, second ? second : "", sizeof fake_last_second - 1);
}

void lumetra_init(void* reserved)
{
    ++fake_init_calls;
    if (!reserved)
        ++fake_init_null_calls;
}

const char* lumetra_version(void) { return "echo 2.0"; }
char* lumetra_wireguard_genkey(void) { return strdup("echo-private-key"); }

char* lumetra_wireguard_pubkey(const char* key)
{
    record(key, NULL);
    return strdup(key);
}

char* lumetra_import_module(const char* text, const char* hint)
{
    record(text, hint);
    fake_hint_was_null = hint == NULL;
    return strdup(text);
}

char* lumetra_import_profile(const char* text, const char* name)
{
    record(text, name);
    return strdup(text);
}

char* lumetra_export_module(const char* module)
{
    record(module, NULL);
    return strdup(module);
}
