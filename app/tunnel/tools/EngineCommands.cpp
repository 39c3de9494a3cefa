// kestrine-tunnel engine …: keys, import and export through the VPN engine library, found as the
// client finds it (LUMETRA_LIBRARY, else beside the executable).

#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/tools/Commands.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/stat.h>

namespace kestrine::tools {

// Runs one engine subcommand per call: the word count is checked first, then the input is read
// under a size cap, handed to the process's tunnel controller, and the result is printed to
// standard output. Every failure leaves as an exception, UsageError for wrong words and cv errors
// for bad input, so a normal return is always 0.
const char* const kEngineUsage =
    "  engine genkey              print a new WireGuard private key\n"
    "  engine pubkey              print the public key of the private key read from standard input\n"
    "  engine import FILE         print the module document of a .conf or .ovpn file\n"
    "  engine export FILE.json    print the configuration text of a module document\n";

namespace {

// The limit is inclusive: 1048576 bytes pass, one more is refused.
constexpr std::size_t kMaxInputBytes = 1048576;

// The engine calls never suspend, so their tasks are done when they return.
template<typename T>
T finished(cv::Task<T> task)
{
    // Nothing here drives a loop, so a call that did suspend could not be waited for this way.
    return task.result();
}

std::string readCapped(std::istream& stream, const std::string& name)
{
    std::string text;
    char chunk[8192];
    // The last, short block makes read fail but still fills the buffer, hence the gcount test.
    // With 10000 bytes, the second read fails with 1808 bytes to keep, and the third gets 0 and
    // ends the loop.
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(stream.gcount()));
        // Checked after each block, so endless standard input is cut off at most 8192 bytes past
        // the limit.
        if (text.size() > kMaxInputBytes)
            throw cv::FormatError(name + ": file too large");
    }
    // Reaching the end sets only the eof and fail bits; bad means a real read error.
    if (stream.bad())
        throw cv::FormatError(name + ": read failed");
    return text;
}

std::string readFile(const std::string& path)
{
    struct stat info {};
    // Directories and pipes are refused before opening, which for a pipe could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw cv::ArgumentError("No such file", "FILE", path);
    // Refuses a large file early; readCapped still counts, because the file may grow after this
    // check.
    if (static_cast<std::size_t>(info.st_size) > kMaxInputBytes)
        throw cv::FormatError(path + ": file too large");
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw cv::ArgumentError("Cannot open the file", "FILE", path);
    return readCapped(stream, path);
}

std::string trimmed(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

void expectArguments(const std::vector<std::string>& arguments, std::size_t count)
{
    // The command word itself is in arguments, hence the extra one: export with its file has size
    // 2. The caller must have ruled out an empty list.
    if (arguments.size() != count + 1)
        throw UsageError { "engine " + arguments[0] + " takes " + (count ? "one file" : "no arguments") };
}

void printText(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stdout);
}

} // namespace

int runEngineCommand(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        throw UsageError { "engine needs a command" };
    const std::string& command = arguments[0];
    if (command == "genkey") {
        expectArguments(arguments, 0);
        printText(finished(tunnelController().generateWireGuardPrivateKey()));
    } else if (command == "pubkey") {
        expectArguments(arguments, 0);
        // Piped keys usually end in a newline, which is not part of the key.
        std::string key = trimmed(readCapped(std::cin, "standard input"));
        printText(finished(tunnelController().deriveWireGuardPublicKey(key)));
    } else if (command == "import") {
        expectArguments(arguments, 1);
        std::string text = readFile(arguments[1]);
        Module module = finished(tunnelController().importModuleText(text));
        printText(cv::dumpValue(module.json(), 2));
    } else if (command == "export") {
        expectArguments(arguments, 1);
        Module module = Module::fromJson(cv::parseValue(readFile(arguments[1])));
        printText(finished(tunnelController().exportModuleWithEngine(module)));
    } else {
        throw UsageError { "unknown engine command \"" + command + "\"" };
    }
    return 0;
}

} // namespace kestrine::tools
