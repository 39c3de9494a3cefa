// Linked into a test executable as an object file, this definition of apiBaseUrl() takes the place
// of the library's (ApiBaseUrl.cpp is then never pulled from the archive).

#include "TestApiBase.h"

#include "corvane_core/transport/BackendApi.h"

#include <optional>

namespace cv {

namespace {
std::optional<std::string>& overrideBase()
{
    static std::optional<std::string> base;
    return base;
}
} // namespace

std::string apiBaseUrl() { return overrideBase() ? *overrideBase() : std::string(kApiBaseUrl); }

void test::setApiBaseUrlForTesting(std::string base) { overrideBase() = std::move(base); }
void test::resetApiBaseUrlForTesting() { overrideBase().reset(); }

} // namespace cv
