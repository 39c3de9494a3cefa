// The engine's import, export and re-import: a configuration text the engine accepts is written back
// by its export, and that text reads in again as the same configuration (ids and the credentials,
// which an export never writes, aside). Profile answers are
// checked the same way through the profile document path.

#include "fuzz/FuzzCheck.h"

#include "lumetra.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;

// The answer's text, released; none for NULL.
std::optional<std::string> taken(char* answer)
{
    if (!answer)
        return std::nullopt;
    std::string text(answer);
    std::free(answer);
    return text;
}

// {"payload": …} gives the payload, {"error": "…"} none; anything else fails.
std::optional<Json> payloadOf(const std::string& answer, std::string_view what)
{
    Json reply = Json::parse(answer, nullptr, false);
    check(reply.is_object() && reply.size() == 1, "an import answers one member", shown(answer));
    if (reply.contains("error")) {
        check(reply["error"].is_string() && !reply["error"].get<std::string>().empty(), "an error is a sentence", shown(answer));
        return std::nullopt;
    }
    check(reply.contains("payload"), "an import answers a payload or an error", what);
    return reply["payload"];
}

void checkModule(const Json& module)
{
    check(module.is_object() && module.contains("type") && module.contains("value"), "a module has type and value", module.dump());
    check(module["type"] == "WireGuard" || module["type"] == "OpenVPN", "a module is WireGuard or OpenVPN", module.dump());
    const Json& value = module["value"];
    check(value.is_object() && value.contains("id") && value["id"].is_string(), "a module has a text id", module.dump());
    check(value.contains("configuration") && value["configuration"].is_object(), "a module has a configuration", module.dump());
}

// The value without its "id" members, which every import makes afresh.
Json withoutIds(Json value)
{
    if (value.is_object()) {
        value.erase("id");
        for (auto& [key, member] : value.items())
            member = withoutIds(member);
    } else if (value.is_array()) {
        for (auto& element : value)
            element = withoutIds(element);
    }
    return value;
}

// What an export writes of a module: its configuration (credentials are never written), ids aside.
Json configurationOf(const Json& module) { return withoutIds(module["value"]["configuration"]); }

void checkRoundTrip(const Json& module)
{
    checkModule(module);
    auto exported = taken(lumetra_export_module(module.dump().c_str()));
    check(exported.has_value(), "an imported module can be exported", module.dump());
    std::string hint = Json { { "type", module["type"] } }.dump();
    auto again = taken(lumetra_import_module(exported->c_str(), hint.c_str()));
    check(again.has_value(), "the exported text is recognised", shown(*exported));
    auto reimported = payloadOf(*again, "re-import");
    if (!reimported)
        fail("the exported text imports again", shown(*exported) + "\n  " + *again);
    checkModule(*reimported);
    check((*reimported)["type"] == module["type"], "the round trip keeps the type", *again);
    if (configurationOf(*reimported) != configurationOf(module))
        fail("the round trip gives the same configuration", module.dump() + "\n  exported: " + shown(*exported) + "\n  again: " + reimported->dump());
}

// A profile the engine made itself has version 1; a copy of a profile document keeps what it had.
void checkProfile(const Json& profile, const std::string& name, bool made)
{
    check(profile.is_object(), "a profile is a map", profile.dump());
    if (made)
        check(profile.value("version", 0) == 1, "a profile has version 1", profile.dump());
    check(profile.contains("id") && profile["id"].is_string(), "a profile has an id", profile.dump());
    check(profile.value("name", std::string()) == name, "a profile has the given name", profile.dump());
    check(profile.contains("modules") && profile["modules"].is_array() && !profile["modules"].empty(), "a profile has modules", profile.dump());
    check(profile.contains("activeModulesIds") && profile["activeModulesIds"].is_array(), "a profile has active ids", profile.dump());
    for (const auto& id : profile["activeModulesIds"]) {
        bool found = false;
        for (const auto& module : profile["modules"])
            found = found || (module.is_object() && module.contains("value") && module["value"].is_object() && module["value"].value("id", Json()) == id);
        check(found, "every active id names a module", profile.dump());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    lumetra_init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The C interface reads up to the first NUL; the size picks the hint.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::char_traits<char>::length(text.c_str()));
    static const char* const hints[] = { nullptr, R"({"type":"WireGuard"})", R"({"type":"OpenVPN"})" };
    const char* hint = hints[size % 3];

    if (auto answer = taken(lumetra_import_module(text.c_str(), hint))) {
        if (auto module = payloadOf(*answer, "module import"))
            checkRoundTrip(*module);
    }

    const std::string name = "Fuzzed profile";
    if (auto answer = taken(lumetra_import_profile(text.c_str(), name.c_str()))) {
        if (auto profile = payloadOf(*answer, "profile import")) {
            auto first = text.find_first_not_of(" \t\r\n");
            bool document = first != std::string::npos && text[first] == '{';
            checkProfile(*profile, name, !document);
            // The document read back as a profile document: a copy with fresh ids, the modules alike.
            auto copy = taken(lumetra_import_profile(profile->dump().c_str(), "Copy"));
            check(copy.has_value(), "an imported profile reads back as a profile document", profile->dump());
            auto copied = payloadOf(*copy, "profile document");
            if (!copied)
                fail("an imported profile reads back as a profile document", profile->dump() + "\n  " + *copy);
            checkProfile(*copied, "Copy", !document);
            check((*copied)["id"] != (*profile)["id"], "a profile copy has a fresh id", copied->dump());
            check((*copied)["modules"].size() == (*profile)["modules"].size(), "a profile copy keeps its modules", copied->dump());
            for (std::size_t i = 0; i < (*profile)["modules"].size(); ++i) {
                const Json& module = (*profile)["modules"][i];
                if (module.value("type", std::string()) == "WireGuard" || module.value("type", std::string()) == "OpenVPN") {
                    checkRoundTrip(module);
                    check(configurationOf((*copied)["modules"][i]) == configurationOf(module), "a profile copy keeps each module", copied->dump());
                }
            }
        }
    }
    return 0;
}
