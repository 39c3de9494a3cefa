// The built liblumetra.so, loaded with dlopen as the client loads it, with call wrappers that hand the
// engine malloc'ed argument buffers and free every answer exactly once.
#pragma once

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumetra.h"

namespace lumetra::testing {

using Json = nlohmann::ordered_json;

// Loads the library once, looks up its exported functions and keeps their pointers for the whole
// test run. A call copies its arguments into Buffers, calls the engine through the stored pointer
// and hands the answer to take, which turns it into a string and frees it. A null answer becomes
// an empty optional, so tests can tell it from an empty text. The helpers below the class read
// fixtures and prepare replies for comparison.
class EngineLibrary {
public:
    static EngineLibrary& get()
    {
        // Built on the first call and kept until the process ends, so the tests share one load and
        // one initialisation.
        static EngineLibrary library;
        return library;
    }

    void* handle() const { return m_handle; }

    template<typename Function>
    Function* symbol(const char* name) const
    {
        // Function is a function type such as decltype(lumetra_version), so the signature comes
        // from lumetra.h and is not checked against the library. An unknown name gives null, as
        // dlsym does.
        return reinterpret_cast<Function*>(dlsym(m_handle, name));
    }

    // The version text is handed on as the engine returns it; it does not go through take and is
    // not freed here.
    const char* version() const { return m_version(); }
    std::optional<std::string> genkey() const { return take(m_genkey()); }
    std::optional<std::string> pubkey(const char* privateKey) const
    {
        Buffer key(privateKey);
        return take(m_pubkey(key.data));
    }
    std::optional<std::string> importModule(const char* text, const char* hint = nullptr) const
    {
        Buffer textBuffer(text), hintBuffer(hint);
        return take(m_importModule(textBuffer.data, hintBuffer.data));
    }
    std::optional<std::string> importProfile(const char* text, const char* name) const
    {
        Buffer textBuffer(text), nameBuffer(name);
        return take(m_importProfile(textBuffer.data, nameBuffer.data));
    }
    std::optional<std::string> exportModule(const std::string& moduleJson) const
    {
        Buffer module(moduleJson.c_str());
        return take(m_exportModule(module.data));
    }

private:
    // An argument as the client passes it: a fresh malloc'ed copy, released after the call.
    struct Buffer {
        // A null argument stays null, which lets a test leave out the hint.
        explicit Buffer(const char* text)
            : data(text ? strdup(text) : nullptr)
        {
        }
        ~Buffer() { std::free(data); }
        char* data;
    };

    static std::optional<std::string> take(char* answer)
    {
        if (!answer)
            return std::nullopt;
        // The copy has to be made before the free, and it ends at the first NUL byte.
        std::string text(answer);
        std::free(answer);
        return text;
    }

    EngineLibrary()
    {
        // RTLD_NOW resolves the library's functions at load, so an unresolved one fails here and
        // not in the middle of a test.
        m_handle = dlopen(LUMETRA_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            ADD_FAILURE() << "cannot load " << LUMETRA_TEST_LIBRARY << ": " << dlerror();
            std::abort();
        }
        // Initialisation comes before any other engine function is called.
        symbol<decltype(lumetra_init)>("lumetra_init")(nullptr);
        m_version = symbol<decltype(lumetra_version)>("lumetra_version");
        m_genkey = symbol<decltype(lumetra_wireguard_genkey)>("lumetra_wireguard_genkey");
        m_pubkey = symbol<decltype(lumetra_wireguard_pubkey)>("lumetra_wireguard_pubkey");
        m_importModule = symbol<decltype(lumetra_import_module)>("lumetra_import_module");
        m_importProfile = symbol<decltype(lumetra_import_profile)>("lumetra_import_profile");
        m_exportModule = symbol<decltype(lumetra_export_module)>("lumetra_export_module");
    }

    void* m_handle = nullptr;
    decltype(lumetra_version)* m_version = nullptr;
    decltype(lumetra_wireguard_genkey)* m_genkey = nullptr;
    decltype(lumetra_wireguard_pubkey)* m_pubkey = nullptr;
    decltype(lumetra_import_module)* m_importModule = nullptr;
    decltype(lumetra_import_profile)* m_importProfile = nullptr;
    decltype(lumetra_export_module)* m_exportModule = nullptr;
};

inline const EngineLibrary& engine() { return EngineLibrary::get(); }

inline std::string fixturePath(const std::string& name) { return std::string(LUMETRA_TEST_FIXTURES) + "/" + name; }

inline std::string readFixture(const std::string& name)
{
    // Binary mode keeps line ends as they are in the file, which byte-for-byte comparisons need. A
    // missing file is recorded as a failure, but the function still returns, with an empty text.
    std::ifstream file(fixturePath(name), std::ios::binary);
    EXPECT_TRUE(file) << "missing fixture " << name;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline Json parse(const std::optional<std::string>& reply)
{
    EXPECT_TRUE(reply.has_value()) << "the engine answered NULL";
    return reply ? Json::parse(*reply) : Json();
}

// A module document without its random ids (the module's and a WireGuard DNS map's).
inline Json withoutIds(Json module)
{
    if (module.contains("value") && module["value"].is_object()) {
        module["value"].erase("id");
        // operator[] adds a null configuration where there is none, so such a module comes back
        // with that extra key. The parameter is a copy; the caller's module keeps its ids.
        Json& configuration = module["value"]["configuration"];
        if (configuration.is_object() && configuration.contains("interface") && configuration["interface"].contains("dns"))
            configuration["interface"]["dns"].erase("id");
    }
    return module;
}

// Key order does not count when comparing documents.
inline nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

}
