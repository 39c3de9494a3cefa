#include "corvane_core/support/RuntimeLibrary.h"

#include "corvane_core/support/Errors.h"

#include <dlfcn.h>

namespace cv {

RuntimeLibrary::RuntimeLibrary(std::string soname) : m_soname(std::move(soname))
{
    m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        throw StateError(m_soname + " cannot be loaded: " + (why ? why : "unknown error"));
    }
}

void* RuntimeLibrary::symbol(const char* name) const
{
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address)
        throw StateError(m_soname + " has no function " + name);
    return address;
}

} // namespace cv
