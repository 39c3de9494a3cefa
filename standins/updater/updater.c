/*
 * The code-push updater as the host process sees it: five functions. Without a patch service
 * behind it, it answers "no update". Tests steer it with environment variables:
 *   CORVANE_UPDATER_CURRENT, CORVANE_UPDATER_NEXT   boot patch numbers (default 0 and the current one)
 *   CORVANE_UPDATER_CHECK                          "true" when an update can be downloaded
 *   CORVANE_UPDATER_STATUS, CORVANE_UPDATER_MESSAGE  the download's result record
 *   CORVANE_UPDATER_NULL_RESULT                    "true" for a null result
 *   CORVANE_UPDATER_LOG                            a file each call appends a line to
 * A successful download stages the next patch (current + 1) for the rest of the process, unless
 * CORVANE_UPDATER_NEXT says otherwise.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct update_result {
    int32_t status;
    int32_t reserved;
    const char* message;
};

static int64_t staged = -1;

static int64_t env_number(const char* name, int64_t fallback)
{
    const char* value = getenv(name);
    if (!value || !*value)
        return fallback;
    return strtoll(value, NULL, 10);
}

static int env_true(const char* name)
{
    const char* value = getenv(name);
    return value && strcmp(value, "true") == 0;
}

static void log_call(const char* what, const char* channel)
{
    const char* path = getenv("CORVANE_UPDATER_LOG");
    if (!path || !*path)
        return;
    FILE* file = fopen(path, "a");
    if (!file)
        return;
    fprintf(file, "%s %s\n", what, channel ? channel : "(none)");
    fclose(file);
}

EXPORT int64_t driftpatch_current_boot_patch_number(void)
{
    return env_number("CORVANE_UPDATER_CURRENT", 0);
}

EXPORT int64_t driftpatch_next_boot_patch_number(void)
{
    const char* next = getenv("CORVANE_UPDATER_NEXT");
    if (next && *next)
        return strtoll(next, NULL, 10);
    return staged >= 0 ? staged : driftpatch_current_boot_patch_number();
}

EXPORT _Bool driftpatch_check_for_downloadable_update(const char* channel)
{
    log_call("check", channel);
    return env_true("CORVANE_UPDATER_CHECK");
}

EXPORT struct update_result* driftpatch_update_with_result(const char* channel)
{
    log_call("download", channel);
    if (env_true("CORVANE_UPDATER_NULL_RESULT"))
        return NULL;
    struct update_result* result = calloc(1, sizeof *result);
    if (!result)
        return NULL;
    result->status = (int32_t)env_number("CORVANE_UPDATER_STATUS", 0);
    const char* message = getenv("CORVANE_UPDATER_MESSAGE");
    result->message = message && *message ? strdup(message) : NULL;
    if (result->status == 1 || result->status == 4)
        staged = driftpatch_current_boot_patch_number() + 1;
    return result;
}

EXPORT void driftpatch_free_update_result(struct update_result* result)
{
    if (!result)
        return;
    free((void*)result->message);
    free(result);
}
