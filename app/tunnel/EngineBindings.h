#pragma once
// The VPN engine library behind its seven C functions, opened with the dynamic loader. Texts in and
// out are NUL-terminated UTF-8; every answer except the version belongs to the caller, who releases
// it with free. The library's own version text is never released.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// A failure of the dynamic loader: the library did not open, or a symbol is missing. The message is
// the loader's own text.
class EngineLoadError : public cv::Error {
public:
    explicit EngineLoadError(std::string message);
};

// An argument text as the engine takes it: a malloc'ed copy with a terminating NUL, released with
// free when this goes away. A missing text is a null pointer. A text holding a NUL byte is the
// FormatError kEngineNullAnswer before the engine sees any of it.
class EngineBuffer {
public:
    explicit EngineBuffer(std::string_view text);
    // A buffer of the text, or a null pointer without one.
    static EngineBuffer orNull(const std::optional<std::string>& text);
    EngineBuffer(EngineBuffer&&) noexcept = default;
    EngineBuffer& operator=(EngineBuffer&&) noexcept = default;

    char* data() const { return m_data.get(); }

private:
    EngineBuffer() = default;
    struct Free {
        void operator()(char* pointer) const;
    };
    std::unique_ptr<char, Free> m_data;
};

// The lookup of the opened library and a call wrapper per function. Each function pointer is looked
// up at its first call and kept; a missing symbol fails that call with the loader's error and leaves
// the other functions working. The constructor opens the library and calls lumetra_init(NULL) once.
// The library is never closed once that has happened.
class EngineBindings {
public:
    // Fails with EngineLoadError when the library does not open or has no lumetra_init.
    explicit EngineBindings(const std::string& libraryPath);
    EngineBindings(const EngineBindings&) = delete;
    EngineBindings& operator=(const EngineBindings&) = delete;

    const std::string& libraryPath() const { return m_libraryPath; }

    // The raw answers, exactly as the library gives them.
    const char* version();
    char* wireguardGenkey();
    char* wireguardPubkey(const char* privateKey);
    char* importModule(const char* text, const char* typeHint);
    char* importProfile(const char* text, const char* name);
    char* exportModule(const char* moduleJson);

private:
    using InitFunction = void(void*);
    using VersionFunction = const char*();
    using GenkeyFunction = char*();
    using OneTextFunction = char*(const char*);
    using TwoTextFunction = char*(const char*, const char*);

    void* lookup(const char* name);
    template<typename Function>
    Function* cached(Function*& slot, const char* name)
    {
        if (!slot)
            slot = reinterpret_cast<Function*>(lookup(name));
        return slot;
    }

    std::string m_libraryPath;
    void* m_handle = nullptr;
    InitFunction* m_init = nullptr;
    VersionFunction* m_version = nullptr;
    GenkeyFunction* m_genkey = nullptr;
    OneTextFunction* m_pubkey = nullptr;
    TwoTextFunction* m_importModule = nullptr;
    TwoTextFunction* m_importProfile = nullptr;
    OneTextFunction* m_exportModule = nullptr;
};

inline constexpr std::string_view kEngineNullAnswer = "Lumetra could not parse this configuration";
inline constexpr std::string_view kEngineRejectedReply = "Lumetra rejected this configuration";

// The format error "Lumetra rejected this configuration" that also keeps the engine's own sentence
// (its reply's "error" text, empty when it gave none). The screens show the error's text alone; the
// developer tools print the sentence after it (engineRejectionText).
class EngineRejectedError : public cv::FormatError {
public:
    explicit EngineRejectedError(std::string engineSentence);
    const std::string& engineSentence() const { return m_engineSentence; }

private:
    std::string m_engineSentence;
};

// errorText of the error, followed by ": " and the engine's sentence for an EngineRejectedError
// that carries one.
std::string engineRejectionText(const std::exception& error);

// Takes over an answer of the engine: NULL is a FormatError "Lumetra could not parse this
// configuration"; otherwise the text, which must be UTF-8 (a FormatError if not). The pointer is
// released with free in every case.
std::string takeEngineText(char* answer);

// Copies the text into an engine buffer, calls the one-argument function with it, and answers
// takeEngineText of the result. The buffer is released afterwards, also when the call fails.
std::string callEngineWithText(std::string_view text, const std::function<char*(const char*)>& function);

// Reads an import reply: JSON (else a FormatError), an object (else a TypeError) whose "payload" is an
// object (else a FormatError "Lumetra rejected this configuration"). Answers the payload.
cv::Value decodeEngineReply(std::string_view text);

} // namespace kestrine
