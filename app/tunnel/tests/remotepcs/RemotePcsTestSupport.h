#pragma once
// Shared pieces of the Remote PCs tests: temporary directories, environment changes undone at the
// end of a test, the fake engines' counters, and outcomes of finished tasks.

#include "app/tunnel/tests/support/TestFiles.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrine::test {

using RpcTempDir = cv::testing::TemporaryDirectory;

using cv::testing::ScopedEnvironment;

// The counters of a fake engine library (the same handle the client opened).
class FakeEngine {
public:
    explicit FakeEngine(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            throw std::runtime_error(dlerror());
    }
    int starts() const { return call<int>("fake_rpc_start_calls"); }
    int frees() const { return call<int>("fake_rpc_free_calls"); }
    bool freedOwnAnswer() const { return call<int>("fake_rpc_freed_own_answer") == 1; }
    std::string lastDataDir() const { return call<const char*>("fake_rpc_last_data_dir"); }
    unsigned lastNumber() const { return call<unsigned>("fake_rpc_last_number"); }

private:
    template<typename R>
    R call(const char* name) const
    {
        auto* fn = reinterpret_cast<R (*)()>(dlsym(m_handle, name));
        if (!fn)
            throw std::runtime_error(std::string("no ") + name);
        return fn();
    }
    void* m_handle;
};

// The text form of a finished task's failure, "no failure" when it succeeded, "not finished".
template<typename T>
std::string rpcFailureText(cv::Task<T>& task)
{
    if (!task.isDone())
        return "not finished";
    try {
        task.result();
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return "no failure";
}

using kestrine::testing::readLines;
using kestrine::testing::readText;

inline void copyExecutable(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

} // namespace kestrine::test
