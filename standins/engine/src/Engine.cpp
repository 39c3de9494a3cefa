#include "src/Engine.h"

#include <map>
#include <set>

#include "src/Ids.h"
#include "src/OpenVpnConfig.h"
#include "src/Refusal.h"
#include "src/WireGuardConfig.h"

namespace lumetra {

namespace {

constexpr int maxJsonDepth = 64;

// JSON text as a value; none when it is not JSON or nests deeper than any document does.
std::optional<Json> parseJson(std::string_view text)
{
    struct TooDeep { };
    try {
        Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
            if (depth > maxJsonDepth)
                throw TooDeep {};
            return true;
        };
        Json value = Json::parse(text.begin(), text.end(), limit, true);
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

Json errorReply(const Refusal& refusal) { return Json { { "error", refusal.what() } }; }

std::optional<Json> wireGuardModule(std::string_view text)
{
    auto configuration = readWireGuard(text);
    if (!configuration)
        return std::nullopt;
    return Json { { "type", "WireGuard" }, { "value", { { "id", newId() }, { "configuration", std::move(*configuration) } } } };
}

// Sentences about lines an import left out; answered beside the payload as "notes".
thread_local std::vector<std::string> importNotes;

std::optional<Json> openVpnModule(std::string_view text)
{
    auto imported = readOpenVpn(text);
    if (imported)
        importNotes = imported->notes;
    if (!imported)
        return std::nullopt;
    Json value { { "id", newId() }, { "configuration", std::move(imported->configuration) } };
    if (imported->credentials) {
        value["credentials"] = std::move(*imported->credentials);
        value["requiresInteractiveCredentials"] = false;
    }
    return Json { { "type", "OpenVPN" }, { "value", std::move(value) } };
}

// The module of a configuration text; none when it is neither kind; a Refusal for a refused one.
std::optional<Json> moduleOf(std::string_view text, std::string_view hint)
{
    // Editors on some systems start a saved text with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (hint == "OpenVPN") {
        if (auto module = openVpnModule(text))
            return module;
        return wireGuardModule(text);
    }
    if (auto module = wireGuardModule(text))
        return module;
    return openVpnModule(text);
}

constexpr const char* invalidModule = "The profile document holds a module that is not valid.";

// Refuses a key anywhere in a tunnel module that would run a program, a plugin or a script, or that
// names a local file: the writer would drop it, but the document must not be stored holding it.
void refuseHostileKeys(const Json& value)
{
    if (value.is_array()) {
        for (const Json& element : value)
            refuseHostileKeys(element);
        return;
    }
    if (!value.is_object())
        return;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        for (const char* hook : { "PreUp", "PostUp", "PreDown", "PostDown" }) {
            if (equalsIgnoringCase(key, hook))
                throw Refusal("The \"" + std::string(hook) + "\" setting of the profile document runs a command, which is not allowed; remove it to import this profile.");
        }
        if (auto directive = hostileDirectiveOfKey(key)) {
            if (directive->runsProgram)
                throw Refusal("The \"" + directive->name + "\" setting of the profile document would run a program, a plugin or a script, which is not allowed; remove it to import this profile.");
            throw Refusal("The \"" + directive->name + "\" setting of the profile document names a local file, which is not allowed; remove it to import this profile.");
        }
        refuseHostileKeys(it.value());
    }
}

// A tunnel module of a hand-made document as the engine would store it: its type spelled exactly,
// its configuration an object, no key that runs anything or names a file, and of its configuration
// only what survives being written and read again.
Json checkedModule(const Json& module)
{
    std::string type = module["type"].get<std::string>();
    bool tunnel = equalsIgnoringCase(type, "WireGuard") || equalsIgnoringCase(type, "OpenVPN");
    if (!tunnel)
        return module;
    if (type != "WireGuard" && type != "OpenVPN")
        throw Refusal(invalidModule);
    const Json& value = module["value"];
    if (!value.contains("configuration") || !value["configuration"].is_object())
        throw Refusal(invalidModule);
    refuseHostileKeys(value);
    Json copy = module;
    if (type == "WireGuard") {
        auto configuration = readWireGuard(writeWireGuard(value["configuration"]));
        if (!configuration)
            throw Refusal(invalidModule);
        copy["value"]["configuration"] = std::move(*configuration);
    } else {
        auto imported = readOpenVpn(writeOpenVpn(value["configuration"]));
        if (!imported)
            throw Refusal(invalidModule);
        copy["value"]["configuration"] = std::move(imported->configuration);
    }
    return copy;
}

// A profile document given as JSON, with fresh profile and module ids; none when the text is no
// profile document.
std::optional<Json> profileOfDocument(std::string_view text, std::string_view name)
{
    std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed.front() != '{')
        return std::nullopt;
    auto document = parseJson(trimmed);
    if (!document || !document->is_object())
        return std::nullopt;
    const Json& source = *document;
    bool shaped = source.contains("id") && source["id"].is_string() && source.contains("name") && source["name"].is_string()
        && source.contains("modules") && source["modules"].is_array() && source.contains("activeModulesIds")
        && source["activeModulesIds"].is_array();
    if (!shaped)
        return std::nullopt;

    std::map<std::string, std::string> newIds;
    Json modules = Json::array();
    for (const Json& module : source["modules"]) {
        bool valid = module.is_object() && module.contains("type") && module["type"].is_string() && module.contains("value")
            && module["value"].is_object() && module["value"].contains("id") && module["value"]["id"].is_string();
        if (!valid)
            throw Refusal(invalidModule);
        Json copy = checkedModule(module);
        std::string fresh = newId();
        newIds.emplace(module["value"]["id"].get<std::string>(), fresh);
        copy["value"]["id"] = fresh;
        modules.push_back(std::move(copy));
    }
    Json active = Json::array();
    std::set<std::string> listed;
    for (const Json& id : source["activeModulesIds"]) {
        if (!id.is_string())
            continue;
        auto found = newIds.find(id.get<std::string>());
        if (found != newIds.end() && listed.insert(found->second).second)
            active.push_back(found->second);
    }

    Json profile = source;
    profile["id"] = newId();
    profile["name"] = std::string(name);
    profile["modules"] = std::move(modules);
    profile["activeModulesIds"] = std::move(active);
    return profile;
}

}

std::string hintType(std::string_view hintJson)
{
    auto hint = parseJson(hintJson);
    if (!hint || !hint->is_object() || !hint->contains("type") || !(*hint)["type"].is_string())
        return {};
    return (*hint)["type"].get<std::string>();
}

namespace {

Json withNotes(Json reply)
{
    if (!importNotes.empty())
        reply["notes"] = importNotes;
    importNotes.clear();
    return reply;
}

}

std::optional<Json> importModule(std::string_view text, std::string_view hint)
{
    try {
        importNotes.clear();
        auto module = moduleOf(text, hint);
        if (!module)
            return std::nullopt;
        return withNotes(Json { { "payload", std::move(*module) } });
    } catch (const Refusal& refusal) {
        return errorReply(refusal);
    }
}

std::optional<Json> importProfile(std::string_view text, std::string_view name)
{
    try {
        if (auto profile = profileOfDocument(text, name))
            return Json { { "payload", std::move(*profile) } };
        importNotes.clear();
        auto module = moduleOf(text, {});
        if (!module)
            return std::nullopt;
        std::string moduleId = (*module)["value"]["id"].get<std::string>();
        Json profile { { "version", 1 }, { "id", newId() }, { "name", std::string(name) }, { "modules", Json::array({ std::move(*module) }) },
                       { "activeModulesIds", Json::array({ moduleId }) } };
        return withNotes(Json { { "payload", std::move(profile) } });
    } catch (const Refusal& refusal) {
        return errorReply(refusal);
    }
}

namespace {

// The answer for a WireGuard text, written as dumpJson writes the profile importProfile builds.
std::string wireGuardProfileReply(const WireGuardSettings& settings, std::string_view name)
{
    std::string moduleId = newId();
    std::string out;
    out.reserve(512);
    out += "{\"payload\":{\"version\":1,\"id\":";
    appendJsonText(out, newId());
    out += ",\"name\":";
    appendJsonText(out, name);
    out += ",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":";
    appendJsonText(out, moduleId);
    out += ",\"configuration\":";
    appendWireGuardJson(out, settings);
    out += "}}],\"activeModulesIds\":[";
    appendJsonText(out, moduleId);
    out += "]}}";
    return out;
}

}

std::optional<std::string> importProfileReply(std::string_view text, std::string_view name)
{
    // A WireGuard text, the common case, is answered without building its JSON first; a profile
    // document and everything else take importProfile's way.
    std::string_view trimmed = trim(text);
    if (!trimmed.empty() && trimmed.front() != '{') {
        std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
        try {
            if (auto settings = readWireGuardSettings(body))
                return wireGuardProfileReply(*settings, name);
        } catch (const Refusal& refusal) {
            return dumpJson(errorReply(refusal));
        }
    }
    auto reply = importProfile(text, name);
    if (!reply)
        return std::nullopt;
    return dumpJson(*reply);
}

std::optional<std::string> exportModule(std::string_view moduleJson)
{
    auto module = parseJson(moduleJson);
    if (!module || !module->is_object() || !module->contains("type") || !(*module)["type"].is_string() || !module->contains("value")
        || !(*module)["value"].is_object())
        return std::nullopt;
    const Json& value = (*module)["value"];
    if (!value.contains("configuration") || !value["configuration"].is_object())
        return std::nullopt;
    try {
        if ((*module)["type"] == "WireGuard")
            return writeWireGuard(value["configuration"]);
        if ((*module)["type"] == "OpenVPN")
            return writeOpenVpn(value["configuration"]);
    } catch (const Refusal&) {
    }
    return std::nullopt;
}

}
