/* An engine that turns every import away: an "error" reply for a text starting with "error", else a
   payload that is no document. It has no key or export functions. */
#include <stdlib.h>
#include <string.h>

void lumetra_init(void* reserved) { (void)reserved; }
const char* lumetra_version(void) { return "reject"; }

char* lumetra_import_module(const char* text, const char* hint)
{
    (void)hint;
    return strdup(strncmp(text, "error", 5) == 0 ? "{\"error\":\"x\"}" : "{\"payload\":[]}");
}

char* lumetra_import_profile(const char* text, const char* name)
{
    return lumetra_import_module(text, name);
}
