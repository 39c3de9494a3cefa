#pragma once
// URI checks by the generic syntax of RFC 3986 (strict; no trimming, no repairs). The checks never
// throw: while liburiparser cannot be loaded no text passes, and uriCheckUnavailable says why.

#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// The text is a URI reference: an absolute URI or a relative reference. The empty text is one.
bool isUriReference(std::string_view text);

// The lower-cased scheme of a text that parses as a URI reference with a scheme; none otherwise.
std::optional<std::string> uriScheme(std::string_view text);

// The "<soname> cannot be loaded: …" sentence while the checks cannot run; none when they can.
std::optional<std::string> uriCheckUnavailable();

} // namespace kestrine
