/*
 * Opens a shared library at run time and looks up its functions by name, turning a failed open or
 * lookup into a LibraryUnavailableError that carries the soname.
 */
#include "corvane_core/support/RuntimeLibrary.h"

#include "corvane_core/support/Errors.h"

#include <dlfcn.h>

namespace cv {

LibraryUnavailableError::LibraryUnavailableError(std::string soname, std::string message)
    : StateError(std::move(message))
    , m_soname(std::move(soname))
{
}

RuntimeLibrary::RuntimeLibrary(std::string soname) : m_soname(std::move(soname))
{
    // RTLD_NOW resolves undefined symbols here, so a missing dependency fails the open instead of
    // a later call.
    m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        throw LibraryUnavailableError(m_soname, m_soname + " cannot be loaded: " + (why ? why : "unknown error"));
    }
}

void* RuntimeLibrary::symbol(const char* name) const
{
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address)
        throw LibraryUnavailableError(m_soname, m_soname + " has no function " + name);
    return address;
}

} // namespace cv
