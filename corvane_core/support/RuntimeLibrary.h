#pragma once
// Libraries that only a few features need (HTTP, archives, QR codes, the offline store, the key's
// cipher) are not linked: each is opened with dlopen the first time one of its functions is called, so a
// start that never uses them neither maps nor relocates them. Each library has a table of the C functions
// the program calls, resolved by name, and one accessor that loads it once for the process (thread-safe).
//
//   #define CV_EXAMPLE_FUNCTIONS(X) X(example_open) X(example_close)
//   struct ExampleLibrary { CV_EXAMPLE_FUNCTIONS(CV_RUNTIME_FIELD) };
//   const ExampleLibrary& exampleLibrary()
//   {
//       static const ExampleLibrary table = cv::loadRuntimeLibrary<ExampleLibrary>(CV_EXAMPLE_SONAME,
//           [](ExampleLibrary& table, const cv::RuntimeLibrary& library) { CV_EXAMPLE_FUNCTIONS(CV_RUNTIME_BIND) });
//       return table;
//   }

#include "corvane_core/support/Errors.h"

#include <string>

namespace cv {

// A library that could not be opened, or lacks a function the program calls. It is never a fault of
// the data at hand: whoever meets it leaves stored files as they are and fails the feature with it.
class LibraryUnavailableError : public StateError {
public:
    LibraryUnavailableError(std::string soname, std::string message);
    const std::string& soname() const { return m_soname; }

private:
    std::string m_soname;
};

// One opened library. Opening never closes it again: the program's calls may run until it exits.
class RuntimeLibrary {
public:
    // Opens the library by its soname; a LibraryUnavailableError "<soname> cannot be loaded: <why>" when
    // it cannot.
    explicit RuntimeLibrary(std::string soname);
    const std::string& soname() const { return m_soname; }
    // The address of a function of the library; a LibraryUnavailableError naming the library and the
    // symbol when it is missing.
    void* symbol(const char* name) const;

private:
    std::string m_soname;
    void* m_handle = nullptr;
};

template<typename Table, typename Bind>
Table loadRuntimeLibrary(const char* soname, Bind bind)
{
    RuntimeLibrary library(soname);
    Table table;
    bind(table, library);
    return table;
}

} // namespace cv

#define CV_RUNTIME_FIELD(function) decltype(&::function) function = nullptr;
#define CV_RUNTIME_BIND(function) table.function = reinterpret_cast<decltype(&::function)>(library.symbol(#function));
