#pragma once
// Runs the kestrine-model executable the tests are built with, and collects what it printed.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrine::testing {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The environment is the test's own without the locale variables (so texts are English), with
// `environment` set on top.
inline CliRun runModelCli(const std::string& executable, std::vector<std::string> arguments,
    const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    std::vector<std::string> argvText { executable };
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
        env = g_environ_unsetenv(env, name);
    for (const auto& [name, value] : environment)
        env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    CliRun result;
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = out ? out : "";
        result.err = err ? err : "";
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return result;
}

} // namespace kestrine::testing
