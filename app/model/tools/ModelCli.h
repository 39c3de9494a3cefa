#pragma once
// The command table of kestrine-model. Each tools/*.cpp registers its commands at start:
//
//     static const kestrine::cli::RegisterCommand profileNew { { "profile new", "NAME", "…", run } };

#include "corvane_core/support/Task.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrine::cli {

struct Command {
    // The words that select the command ("profile new").
    std::string name;
    // The arguments after the name, for the usage text ("NAME").
    std::string arguments;
    std::string summary;
    // Gets the arguments after the name; answers the exit code.
    std::function<int(const std::vector<std::string>& arguments)> run;
};

void registerCommand(Command command);

struct RegisterCommand {
    explicit RegisterCommand(Command command) { registerCommand(std::move(command)); }
};

// Runs the GLib main loop until the task has finished, then answers its result.
template<typename T>
T waitFor(cv::Task<T> task);
void iterateUntil(const std::function<bool()>& done);

template<typename T>
T waitFor(cv::Task<T> task)
{
    iterateUntil([&] { return task.isDone(); });
    return task.result();
}

// The text of a regular file of at most 32 MiB; anything else is an error naming the path.
std::string readTextFile(const std::string& path);

// Prints "kestrine-model: " and the error's text to standard error; answers 1.
int reportFailure(const std::exception& error);

// Prints "usage: kestrine-model <usage>" to stderr; answers the exit status 2.
int usageError(const char* usage);

} // namespace kestrine::cli
