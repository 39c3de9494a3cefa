// The seven C functions of the library. No C++ exception leaves them: any failure answers NULL.
#include "lumetra.h"

#include <openssl/crypto.h>

#include "src/Engine.h"
#include "src/X25519Keys.h"

namespace {

const char engineVersion[] = "1.0.0";

// Only a missing value answers NULL. A text that is present but empty is still copied.
char* answer(const std::optional<std::string>& text) { return text ? lumetra::mallocCopy(*text) : nullptr; }

char* answer(const std::optional<lumetra::Json>& reply) { return reply ? lumetra::mallocCopy(lumetra::dumpJson(*reply)) : nullptr; }

const char* defaultName = "Imported profile";

}

extern "C" {

void lumetra_init(void*)
{
    OPENSSL_init_crypto(0, nullptr);
}

const char* lumetra_version(void)
{
    return engineVersion;
}

char* lumetra_wireguard_genkey(void)
{
    try {
        return answer(lumetra::generatePrivateKey());
    } catch (...) {
        return nullptr;
    }
}

char* lumetra_wireguard_pubkey(const char* privateKey)
{
    // Tested before the try: making a C++ string from a null pointer is undefined behaviour, not
    // an exception that the handler could turn into NULL.
    if (!privateKey)
        return nullptr;
    try {
        return answer(lumetra::derivePublicKey(privateKey));
    } catch (...) {
        return nullptr;
    }
}

char* lumetra_import_module(const char* text, const char* typeHint)
{
    if (!text)
        return nullptr;
    try {
        // A null hint becomes an empty one, so importModule is called the same way with or without
        // it.
        std::string hint = typeHint ? lumetra::hintType(typeHint) : std::string();
        return answer(lumetra::importModule(text, hint));
    } catch (...) {
        return nullptr;
    }
}

char* lumetra_import_profile(const char* text, const char* name)
{
    if (!text)
        return nullptr;
    try {
        // A null name and one with nothing left after trimming both lead to defaultName. The view
        // points into the caller's text, so it is good only during this call.
        std::string_view given = name ? lumetra::trim(name) : std::string_view();
        return answer(lumetra::importProfileReply(text, given.empty() ? defaultName : given));
    } catch (...) {
        return nullptr;
    }
}

char* lumetra_export_module(const char* moduleJson)
{
    if (!moduleJson)
        return nullptr;
    try {
        return answer(lumetra::exportModule(moduleJson));
    } catch (...) {
        return nullptr;
    }
}

}
