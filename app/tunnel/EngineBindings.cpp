/*
 * Opens the engine library at run time and carries texts across its C boundary. A text goes out as
 * a NUL-terminated copy in an EngineBuffer, through a function pointer looked up on first use, and
 * the answer comes back through takeEngineText, which frees it. An import reply is then unwrapped
 * by decodeEngineReply. Loader failures surface as EngineLoadError, refused configurations as
 * format errors.
 */
#include "app/tunnel/EngineBindings.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace kestrine {

namespace {

std::string loaderError(std::string_view fallback)
{
    // dlerror clears its message as it returns it, so it is read once and kept.
    const char* text = dlerror();
    return text && *text ? std::string(text) : std::string(fallback);
}

char* copyText(std::string_view text)
{
    // A string_view need not end in a NUL, hence the extra byte: "abc" takes four.
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

} // namespace

EngineLoadError::EngineLoadError(std::string message) : cv::Error("EngineLoadError", std::move(message)) { }

void EngineBuffer::Free::operator()(char* pointer) const
{
    std::free(pointer);
}

EngineBuffer::EngineBuffer(std::string_view text)
{
    // The engine reads up to the first NUL: a text holding one would be cut short without a word,
    // so it fails here as a text the engine could not parse.
    if (text.find('\0') != std::string_view::npos)
        throw cv::FormatError(std::string(kEngineNullAnswer));
    m_data.reset(copyText(text));
}

EngineBuffer EngineBuffer::orNull(const std::optional<std::string>& text)
{
    // An empty text still gets a buffer, holding just the NUL; only a missing one becomes a null
    // pointer.
    return text ? EngineBuffer(*text) : EngineBuffer();
}

EngineBindings::EngineBindings(const std::string& libraryPath) : m_libraryPath(libraryPath)
{
    // Drops any older message, so that the one read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves the library's undefined functions here instead of at some later call;
    // RTLD_LOCAL keeps its symbols from satisfying libraries loaded afterwards.
    m_handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw EngineLoadError(loaderError(libraryPath + ": cannot open shared object file"));
    try {
        cached(m_init, "lumetra_init")(nullptr);
    } catch (...) {
        // Nothing of the library has run yet, so it can go again.
        dlclose(m_handle);
        throw;
    }
}

void* EngineBindings::lookup(const char* name)
{
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (!symbol)
        throw EngineLoadError(loaderError(m_libraryPath + ": undefined symbol: " + name));
    return symbol;
}

const char* EngineBindings::version()
{
    return cached(m_version, "lumetra_version")();
}

char* EngineBindings::wireguardGenkey()
{
    return cached(m_genkey, "lumetra_wireguard_genkey")();
}

char* EngineBindings::wireguardPubkey(const char* privateKey)
{
    return cached(m_pubkey, "lumetra_wireguard_pubkey")(privateKey);
}

char* EngineBindings::importModule(const char* text, const char* typeHint)
{
    return cached(m_importModule, "lumetra_import_module")(text, typeHint);
}

char* EngineBindings::importProfile(const char* text, const char* name)
{
    return cached(m_importProfile, "lumetra_import_profile")(text, name);
}

char* EngineBindings::exportModule(const char* moduleJson)
{
    return cached(m_exportModule, "lumetra_export_module")(moduleJson);
}

std::string takeEngineText(char* answer)
{
    if (!answer)
        throw cv::FormatError(std::string(kEngineNullAnswer));
    // Owned before the text is copied, so the answer is freed even when the copy or the UTF-8
    // check throws.
    std::unique_ptr<char, decltype(&std::free)> owned(answer, &std::free);
    std::string text(answer);
    if (!cv::isUtf8(text))
        throw cv::FormatError("Lumetra answered a text that is not UTF-8");
    return text;
}

std::string callEngineWithText(std::string_view text, const std::function<char*(const char*)>& function)
{
    EngineBuffer buffer(text);
    return takeEngineText(function(buffer.data()));
}

cv::Value decodeEngineReply(std::string_view text)
{
    cv::Value reply = cv::parseValue(text);
    if (!reply.is_object())
        throw cv::TypeError("Lumetra's reply is a " + cv::valueTypeName(reply) + ", not a Map");
    auto payload = reply.find("payload");
    // The payload decides, not the error: {"error":"bad key"} is rejected with that sentence,
    // while a reply holding both is accepted. An error that is not a string counts as an empty
    // sentence.
    if (payload == reply.end() || !payload->is_object()) {
        auto sentence = reply.find("error");
        throw EngineRejectedError(sentence != reply.end() && sentence->is_string() ? sentence->get<std::string>() : std::string());
    }
    return std::move(*payload);
}

EngineRejectedError::EngineRejectedError(std::string engineSentence)
    : cv::FormatError(std::string(kEngineRejectedReply))
    , m_engineSentence(std::move(engineSentence))
{
}

std::string engineRejectionText(const std::exception& error)
{
    std::string text = cv::errorText(error);
    // The cast gives null for other kinds of error, which keep their plain text.
    if (auto* rejected = dynamic_cast<const EngineRejectedError*>(&error); rejected && !rejected->engineSentence().empty())
        text += ": " + rejected->engineSentence();
    return text;
}

} // namespace kestrine
