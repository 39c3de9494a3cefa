// corvane-backend [--port N] [--control] [--record-dir DIR]: the application backend stand-in on
// 127.0.0.1. Prints "listening on http://127.0.0.1:PORT", serves until SIGTERM or SIGINT, exits 0.

#include "BackendStandin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

namespace {

// Returns the exit code for a bad command line, distinct from the 1 used when the port cannot be
// bound.
int usage()
{
    std::cerr << "usage: corvane-backend [--port N] [--control] [--record-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    long port = 3187;
    backendstandin::BackendOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // Rejects trailing text such as "80x". 0 is allowed and asks for a free port.
            if (*end != '\0' || port < 0 || port > 65535)
                return usage();
        } else if (arg == "--control") {
            options.control = true;
        } else if (arg == "--record-dir" && i + 1 < argc) {
            options.recordDir = argv[++i];
        } else {
            return usage();
        }
    }

    // The signals are taken by sigwait below, so no thread is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before start(), because new threads inherit this mask. A signal arriving during
    // start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Static, so the lambda can use it without a capture; it keeps log lines and the listening
    // line whole.
    static std::mutex outputMutex;
    options.log = [](const std::string& line) {
        std::lock_guard lock(outputMutex);
        std::cout << line << std::endl;
    };

    backendstandin::BackendStandin standin;
    try {
        standin.start(static_cast<uint16_t>(port), options);
    } catch (const std::system_error& error) {
        std::cerr << "corvane-backend: " << error.what() << "\n";
        return 1;
    }
    {
        std::lock_guard lock(outputMutex);
        // Printed after start(), when the port is known even if 0 was asked for; std::endl flushes
        // it to a waiting reader.
        std::cout << "listening on " << standin.baseUrl() << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
    standin.stop();
    return 0;
}
