/*
 * Turns the JSON of a connection into a checked ConnectionSpec and back. readConnectionSpec takes
 * the fields in turn, with the id and WireGuard checks here and parseRoute for the routes, and
 * stops at the first broken rule with its sentence. The spec is filled only once every rule holds,
 * so a refused object leaves the caller's spec as it was. specToJson writes the same keys that
 * readConnectionSpec reads.
 */
#include "ConnectionSpec.h"

#include <algorithm>
#include <cctype>

namespace remotepcs {

namespace {

// The result is a view into the caller's text, so it must not outlive that text. Whitespace alone
// ends up empty.
std::string_view trimmed(std::string_view text)
{
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

// A text value under `key`: absent gives `fallback`, another type gives nothing.
std::optional<std::string> textField(const Json& object, const char* key, const char* fallback)
{
    auto it = object.find(key);
    // With a null fallback, an absent key and a value of the wrong type look the same to the
    // caller, and both lead to a refusal.
    if (it == object.end())
        return fallback ? std::optional<std::string>(fallback) : std::nullopt;
    if (!it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool isValidConnectionId(std::string_view id)
{
    if (id.empty() || id.size() > 48)
        return false;
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(id.front()))
        return false;
    // The id "a" passes because the rest is an empty range; "-pc" has already failed on its first
    // character.
    return std::all_of(id.begin() + 1, id.end(), [&](char c) { return lowerOrDigit(c) || c == '-'; });
}

bool isValidWireGuardConfig(std::string_view config)
{
    if (config.empty() || config.size() > kMaxConfigBytes)
        return false;
    std::string section;
    bool hasPrivateKey = false;
    bool hasPeer = false;
    size_t start = 0;
    while (start < config.size()) {
        size_t end = config.find('\n', start);
        // The last line may lack a newline; end then becomes the size and start one more, which
        // ends the loop.
        if (end == std::string_view::npos)
            end = config.size();
        std::string_view line = trimmed(config.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // A lone "[" fails the test on its last character, so a line that gets through has at
        // least two characters and size() - 2 cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trimmed(line.substr(1, line.size() - 2)));
            hasPeer = hasPeer || section == "peer";
            continue;
        }
        // Only the first equals sign splits the line, so "PrivateKey = abc=" keeps "abc=" as its
        // value, padding included.
        size_t equals = line.find('=');
        if (equals == std::string_view::npos || section != "interface")
            continue;
        if (lower(trimmed(line.substr(0, equals))) == "privatekey" && !trimmed(line.substr(equals + 1)).empty())
            hasPrivateKey = true;
    }
    return hasPrivateKey && hasPeer;
}

std::optional<std::string> readConnectionSpec(const Json& object, ConnectionSpec& spec)
{
    if (!object.is_object())
        return std::string("The request body must be a JSON object.");

    auto id = textField(object, "id", nullptr);
    if (!id || !isValidConnectionId(*id))
        return std::string(refusal::kBadId);

    auto name = textField(object, "name", nullptr);
    // A name of spaces alone counts as none, but an accepted name is stored untrimmed.
    if (!name || trimmed(*name).empty())
        return std::string(refusal::kNoName);

    auto kind = textField(object, "kind", nullptr);
    if (!kind || (*kind != "wireguard" && *kind != "tailscale"))
        return std::string(refusal::kBadKind);

    auto config = textField(object, "config", "");
    // A config that is not text refuses a WireGuard connection, while a Tailscale one goes on with
    // an empty config.
    if (*kind == "wireguard" && (!config || !isValidWireGuardConfig(*config)))
        return std::string(refusal::kBadWireGuard);

    std::vector<std::string> routes;
    if (auto it = object.find("routes"); it != object.end()) {
        if (!it->is_array())
            return std::string(refusal::kBadRoute);
        for (const Json& route : *it) {
            if (!route.is_string() || !parseRoute(route.get<std::string>()))
                return std::string(refusal::kBadRoute);
            // The text is kept as given; parsedRoutes parses it again later.
            routes.push_back(route.get<std::string>());
        }
    }

    auto authKey = textField(object, "authKey", "");
    if (!authKey)
        return std::string(refusal::kBadAuthKey);

    bool autoConnect = false;
    if (auto it = object.find("autoConnect"); it != object.end()) {
        if (!it->is_boolean())
            return std::string(refusal::kBadAutoConnect);
        autoConnect = it->get<bool>();
    }

    spec.id = *id;
    spec.name = *name;
    spec.kind = *kind;
    spec.routes = std::move(routes);
    // A Tailscale connection keeps whatever text came as its config; only WireGuard reads it.
    spec.config = config.value_or("");
    spec.authKey = *authKey;
    spec.autoConnect = autoConnect;
    return std::nullopt;
}

std::vector<Route> parsedRoutes(const ConnectionSpec& spec)
{
    std::vector<Route> routes;
    for (const std::string& text : spec.routes) {
        // A text that does not parse is left out without an error.
        if (auto route = parseRoute(text))
            routes.push_back(*route);
    }
    return routes;
}

Json specToJson(const ConnectionSpec& spec)
{
    Json object = Json::object();
    object["id"] = spec.id;
    object["name"] = spec.name;
    object["kind"] = spec.kind;
    object["routes"] = spec.routes;
    object["config"] = spec.config;
    object["authKey"] = spec.authKey;
    object["autoConnect"] = spec.autoConnect;
    return object;
}

}  // namespace remotepcs
