// kestrine-model profile …: profile documents.

#include "app/model/tools/ModelCli.h"

#include "app/model/Profile.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// Prints a profile document as JSON on standard output, either a new one made from a name or one
// read from a file and parsed.
int profileNew(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("profile new NAME");
    std::printf("%s\n", cv::dumpValue(Profile::empty(arguments[0]).json()).c_str());
    return 0;
}

int profileParse(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("profile parse FILE");
    // Reading and parsing come before any output, so an exception from either leaves stdout empty
    // and main exits with 1.
    Profile profile = parseProfile(readTextFile(arguments[0]));
    // Prints the JSON held by the parsed profile, not the text of the file.
    std::printf("%s\n", cv::dumpValue(profile.json()).c_str());
    return 0;
}

const RegisterCommand newCommand { { "profile new", "NAME", "Prints a new empty profile document.", profileNew } };
const RegisterCommand parseCommand { { "profile parse", "FILE",
    "Checks a profile document as the loader does and prints it compact.", profileParse } };

} // namespace

} // namespace kestrine::cli
