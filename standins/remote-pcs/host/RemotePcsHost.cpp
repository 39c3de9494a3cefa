// remote-pcs-host: loads libcorvane_remote_pcs.so, starts the engine and prints its start answer on one
// line, then keeps the engine serving until SIGINT or SIGTERM.
//
//   remote-pcs-host DATA_DIR [NUMBER]
//
// The library is CORVANE_REMOTE_PCS_LIBRARY when set, else libcorvane_remote_pcs.so beside this program.
// The exit status is 1 when the answer holds an error, 2 when the library cannot be used.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using StartFunction = const char* (*)(const char*, uint16_t);
using FreeFunction = void (*)(const char*);

std::string libraryPath()
{
    if (const char* path = std::getenv("CORVANE_REMOTE_PCS_LIBRARY"); path && *path)
        return path;
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "libcorvane_remote_pcs.so";
    std::string path(self, size_t(length));
    return path.substr(0, path.rfind('/') + 1) + "libcorvane_remote_pcs.so";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR [NUMBER]\n", argv[0]);
        return 2;
    }
    long number = 32189;
    if (argc == 3) {
        char* end = nullptr;
        number = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || number < 0 || number > 65535) {
            std::fprintf(stderr, "%s: NUMBER must be from 0 to 65535\n", argv[0]);
            return 2;
        }
    }

    // Block the stop signals before the engine starts its threads, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string path = libraryPath();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: %s\n", argv[0], dlerror());
        return 2;
    }
    auto start = reinterpret_cast<StartFunction>(dlsym(library, "corvane_remote_pcs_start"));
    auto release = reinterpret_cast<FreeFunction>(dlsym(library, "corvane_remote_pcs_free"));
    if (!start || !release) {
        std::fprintf(stderr, "%s: %s lacks the engine functions\n", argv[0], path.c_str());
        return 2;
    }

    const char* answer = start(argv[1], uint16_t(number));
    if (!answer) {
        std::fprintf(stderr, "%s: the engine answered nothing\n", argv[0]);
        release(answer);
        return 2;
    }
    std::printf("%s\n", answer);
    std::fflush(stdout);
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    bool failed = !parsed.is_object() || (parsed.contains("error") && !parsed["error"].is_null());
    release(answer);
    if (failed)
        return 1;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The engine's threads still run; leave without running destructors under them.
    std::fflush(stdout);
    _exit(0);
}
