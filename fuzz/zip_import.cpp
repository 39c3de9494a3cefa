// The zip entry point of the import: an archive is read in memory, or refused with a FormatError.
// What it gives are at most 1000 configurations, each named by the last segment of its entry's path
// without the extension, holding UTF-8 within the size limit.

#include "fuzz/FuzzCheck.h"

#include "app/tunnel/ArchiveImport.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <exception>

using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cv::Bytes bytes(data, data + size);
    std::vector<kestrine::ArchiveConfiguration> configurations;
    try {
        configurations = kestrine::readConfigsFromZip(bytes);
    } catch (const cv::FormatError&) {
        return 0;
    } catch (const std::exception& error) {
        fail("an archive that cannot be read fails with a FormatError", error.what());
    }
    check(configurations.size() <= kestrine::kMaxArchiveFiles, "an archive gives at most 1000 configurations");
    for (const auto& configuration : configurations) {
        check(configuration.name.find_first_of("/\\") == std::string::npos, "a configuration's name is one path segment",
            shown(configuration.name));
        check(cv::sanitizeUtf8(configuration.name) == configuration.name, "a configuration's name is UTF-8", shown(configuration.name));
        check(cv::sanitizeUtf8(configuration.text) == configuration.text, "a configuration's text is UTF-8");
        // Malformed bytes of a 1 MiB file become at most three bytes each.
        check(configuration.text.size() <= 3 * (1 << 20), "a configuration stays within the file limit");
    }
    return 0;
}
