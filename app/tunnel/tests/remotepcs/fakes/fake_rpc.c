/* Fake Remote PCs engines, one per FAKE_RPC_MODE, each built as its own library:
 *   ok       {"port": $FAKE_RPC_PORT, "controlToken": "fake-token", "error": null}
 *   err      {"error": "address in use"}
 *   null     a null pointer
 *   badutf8  text that is not UTF-8
 *   nofree   like ok, but without corvane_remote_pcs_free
 * Each counts its calls and keeps the arguments of the last start for the tests to read by dlsym. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

static int g_starts;
static int g_frees;
static int g_freedOwnAnswer;
static const char* g_lastAnswer;
static char g_lastDataDir[4096];
static unsigned g_lastNumber;

FAKE_EXPORT int fake_rpc_start_calls(void) { return g_starts; }
FAKE_EXPORT int fake_rpc_free_calls(void) { return g_frees; }
/* 1 when every free was given the pointer the last start answered. */
FAKE_EXPORT int fake_rpc_freed_own_answer(void) { return g_freedOwnAnswer; }
FAKE_EXPORT const char* fake_rpc_last_data_dir(void) { return g_lastDataDir; }
FAKE_EXPORT unsigned fake_rpc_last_number(void) { return g_lastNumber; }

FAKE_EXPORT const char* corvane_remote_pcs_start(const char* dataDir, uint16_t number)
{
    ++g_starts;
    snprintf(g_lastDataDir, sizeof g_lastDataDir, "%s", dataDir ? dataDir : "(null)");
    g_lastNumber = number;
    char* answer = NULL;
#if FAKE_RPC_MODE_OK || FAKE_RPC_MODE_NOFREE
    const char* port = getenv("FAKE_RPC_PORT");
    answer = malloc(256);
    snprintf(answer, 256, "{\"port\":%s,\"controlToken\":\"fake-token\",\"error\":null}", port ? port : "1");
#elif FAKE_RPC_MODE_ERR
    answer = strdup("{\"error\":\"address in use\"}");
#elif FAKE_RPC_MODE_BADUTF8
    answer = strdup("{\"error\":\"caf\xe9\"}");
#endif
    g_lastAnswer = answer;
    g_freedOwnAnswer = 1;
    return answer;
}

#if !FAKE_RPC_MODE_NOFREE
FAKE_EXPORT void corvane_remote_pcs_free(const char* answer)
{
    ++g_frees;
    if (answer != g_lastAnswer)
        g_freedOwnAnswer = 0;
    free((void*)answer);
}
#endif
