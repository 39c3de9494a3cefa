/*
 * Sums up a tool run in one phrase: a timeout first, then the first line of its errors, then its
 * exit code.
 */
#include "standins/tunnel-helper/src/Tools.h"

namespace kestrine::helper {

std::string ToolResult::summary() const
{
    if (timedOut)
        return "timed out";
    auto end = errors.find('\n');
    std::string first = errors.substr(0, end);
    if (!first.empty())
        return first;
    if (exitCode < 0)
        return "could not be run";
    return "exit " + std::to_string(exitCode);
}

} // namespace kestrine::helper
