// The engine's operations behind the C functions, on C++ values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/Text.h"

namespace lumetra {

// {"payload": module document} or {"error": sentence}; none for a text that is no configuration.
// The hint type ("WireGuard" or "OpenVPN") is the kind tried first.
std::optional<Json> importModule(std::string_view text, std::string_view hintType);

// {"payload": profile document} or {"error": sentence}; none for a text that is no configuration and no
// profile document.
std::optional<Json> importProfile(std::string_view text, std::string_view name);
// The text of importProfile's answer.
std::optional<std::string> importProfileReply(std::string_view text, std::string_view name);

// The configuration text of a module document; none when it cannot be written.
std::optional<std::string> exportModule(std::string_view moduleJson);

// The "type" of a JSON type hint such as {"type":"WireGuard"}; empty for anything else.
std::string hintType(std::string_view hintJson);

}
