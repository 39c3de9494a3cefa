// The C interface of liblumetra.so. Texts in and out are NUL-terminated UTF-8. Every returned text except
// the version is allocated with malloc and belongs to the caller, who releases it with free. The library
// never keeps or releases an argument.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define LUMETRA_EXPORT __attribute__((visibility("default")))

// Prepares the library; called once before anything else. The argument is reserved: pass NULL.
LUMETRA_EXPORT void lumetra_init(void* reserved);

// The library's version text. The library keeps it: never release it.
LUMETRA_EXPORT const char* lumetra_version(void);

// A new WireGuard private key (32 random bytes, clamped, base64), or NULL.
LUMETRA_EXPORT char* lumetra_wireguard_genkey(void);

// The public key of a base64 WireGuard private key, or NULL when the text is no key.
LUMETRA_EXPORT char* lumetra_wireguard_pubkey(const char* privateKey);

// {"payload": module document} for a WireGuard or OpenVPN configuration text, {"error": sentence} for
// one that is refused, NULL for a text that is neither. The hint is NULL or a JSON object such as
// {"type":"WireGuard"}, naming the kind to try first.
LUMETRA_EXPORT char* lumetra_import_module(const char* text, const char* typeHint);

// {"payload": profile document} holding the imported module under the given name, or
// {"error": sentence}, or NULL, as for lumetra_import_module. A profile document (JSON) is accepted
// too and answered with fresh ids.
LUMETRA_EXPORT char* lumetra_import_profile(const char* text, const char* name);

// The WireGuard .conf or OpenVPN .ovpn text of a module document (JSON), or NULL when the module
// cannot be written.
LUMETRA_EXPORT char* lumetra_export_module(const char* moduleJson);

#ifdef __cplusplus
}
#endif
