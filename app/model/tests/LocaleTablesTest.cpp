// Integrity of the locale tables in app/model/locales: every table holds the same keys, in the same
// order, with the same placeholders, and the English table keeps the texts the views rely on.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = nlohmann::ordered_json;

// A new language has to be added here as well as in the directory, because the first test compares
// the two sets. All other tests walk this list.
const std::vector<std::string> kLocaleCodes = {"de", "el", "en", "es", "fr", "it", "nl",
                                               "pl", "pt", "ru", "sv", "uk", "zh-Hans"};
// Adding or removing a key means changing this number together with all the tables.
constexpr std::size_t kKeyCount = 427;
// Also an index into the English keys: entries 0 to 233 are in use and entry 234 is the first one
// that is not. A new key in use belongs before that border and raises both numbers.
constexpr std::size_t kKeysInUse = 234;
const std::string kOnDemandSuffix = "views.ui.connection_status.on_demand_suffix";
const std::string kVersionExtra = "views.version.extra";

// An unset or empty CV_SOURCE_DIR falls back to the working directory, so the tests then have to
// be started from the root of the source tree.
std::filesystem::path localesDirectory() {
    const char* source = std::getenv("CV_SOURCE_DIR");
    return std::filesystem::path(source && *source ? source : ".") / "app" / "model" / "locales";
}

struct LoadedTable {
    Table texts;
    std::size_t keyEvents = 0;  // Keys seen while parsing, so duplicates are not folded away.
    std::string error;
};

// Reports a failure in the error field instead of throwing, so one bad file does not stop the
// loading of the others. The texts are then left null, which has no keys and on which contains()
// is false.
LoadedTable loadTable(const std::string& code) {
    LoadedTable loaded;
    const auto path = localesDirectory() / (code + ".json");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        loaded.error = "cannot open " + path.string();
        return loaded;
    }
    std::ostringstream content;
    content << in.rdbuf();
    try {
        // The parser calls this for each key as it reads it, before a repeated key overwrites the
        // earlier one. For {"a": "x", "a": "y"} it counts 2 while the object ends up with size 1.
        // Depth 1 is the outermost object; returning true keeps the element.
        loaded.texts = Table::parse(content.str(), [&loaded](int depth, Table::parse_event_t event, Table&) {
            if (event == Table::parse_event_t::key && depth == 1) ++loaded.keyEvents;
            return true;
        });
    } catch (const std::exception& e) {
        loaded.error = path.string() + ": " + e.what();
    }
    return loaded;
}

// Loads every file once, on first use, whichever test runs first, so each test also works when run
// alone. The map is never changed afterwards, which lets the tests hold references into it.
const std::map<std::string, LoadedTable>& tables() {
    static const std::map<std::string, LoadedTable> all = [] {
        std::map<std::string, LoadedTable> result;
        for (const auto& code : kLocaleCodes) result.emplace(code, loadTable(code));
        return result;
    }();
    return all;
}

// Throws for a code outside kLocaleCodes. A table that failed to load comes back null, not as an
// error.
const Table& table(const std::string& code) { return tables().at(code).texts; }

// The "{n}" placeholders of a text; any other brace is reported as a stray one.
std::set<std::string> placeholders(const std::string& text, std::vector<std::string>* stray = nullptr) {
    // A set, so a translation may reorder or repeat placeholders: "{1} {0} {1}" equals "{0} {1}".
    std::set<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{' && text[i] != '}') continue;
        // Exactly one digit from 0 to 3 between the braces. In "{12}" both braces are therefore
        // strays, and so are those of "{name}". The length test keeps a brace near the end of the
        // text from reading past it.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] == '}') {
            found.insert(text.substr(i, 3));
            // Steps over the digit and the closing brace, which would otherwise be taken for a
            // stray one on the next rounds.
            i += 2;
        } else if (stray) {
            // At most three characters, fewer at the end of the text, to show where the brace
            // stands.
            stray->push_back(text.substr(i, 3));
        }
    }
    return found;
}

bool isLowerSegment(const std::string& segment) {
    // An empty segment comes from a leading, trailing or doubled dot, and refusing it here is what
    // makes such keys invalid.
    if (segment.empty()) return false;
    for (char c : segment)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Takes letters and digits in any mix, so "DNS" and "pacURLString" both pass, but no underscore.
bool isCamelSegment(const std::string& segment) {
    if (segment.empty()) return false;
    for (char c : segment)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Keeps empty parts instead of dropping them: "a..b" gives "a", "" and "b", and a key without a
// dot gives one part. There is always at least one part, so callers may rely on a non-empty
// result.
std::vector<std::string> segments(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Lower-case dotted segments; the module check keys (errors.modules.<Module>.<check>) and
// features.interactiveLogin are the camel-case exceptions.
bool isValidKey(const std::string& key) {
    const auto parts = segments(key);
    if (parts.size() < 2) return false;
    if (key == "features.interactiveLogin") return true;
    // The exception needs the exact shape of four parts. In errors.modules.DNS.emptyDoTHostname
    // the first two are still held to lower case and only "DNS" and "emptyDoTHostname" may be
    // camel case.
    const bool moduleCheck = parts.size() == 4 && parts[0] == "errors" && parts[1] == "modules";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool camelAllowed = moduleCheck && i >= 2;
        if (!(isLowerSegment(parts[i]) || (camelAllowed && isCamelSegment(parts[i])))) return false;
    }
    return true;
}

// Only ASCII blanks count. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so
// checking byte by byte cannot mistake part of one for a blank.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

TEST(LocaleTables, ExactlyTheThirteenTablesExistAndParse) {
    std::set<std::string> files;
    // Reading the directory also catches a table that nobody listed in kLocaleCodes, which loading
    // by code alone would not notice.
    for (const auto& entry : std::filesystem::directory_iterator(localesDirectory()))
        if (entry.path().extension() == ".json") files.insert(entry.path().stem().string());
    EXPECT_EQ(files, std::set<std::string>(kLocaleCodes.begin(), kLocaleCodes.end()));

    for (const auto& code : kLocaleCodes) {
        const auto& loaded = tables().at(code);
        // The later checks mean nothing on a table that did not load, so this one ends the test
        // with the reason the loader stored.
        ASSERT_TRUE(loaded.error.empty()) << loaded.error;
        ASSERT_TRUE(loaded.texts.is_object()) << code;
        EXPECT_EQ(loaded.texts.size(), kKeyCount) << code;
        EXPECT_EQ(loaded.keyEvents, loaded.texts.size()) << code << " has duplicate keys";
        for (const auto& [key, text] : loaded.texts.items())
            EXPECT_TRUE(text.is_string()) << code << " " << key;
    }
}

TEST(LocaleTables, EveryTableHasTheEnglishKeysInTheSameOrder) {
    const auto& english = table("en");
    // Guards the indexing below, which would run past the end of a shorter list.
    ASSERT_EQ(english.size(), kKeyCount);
    std::vector<std::string> englishKeys;
    // The ordered JSON type keeps the order of the file. The default one would sort the keys and
    // hide any difference in order.
    for (const auto& item : english.items()) englishKeys.push_back(item.key());
    // The keys in use come first, then the ones no view asks for.
    EXPECT_EQ(englishKeys.front(), "entities.dns.domains");
    EXPECT_EQ(englishKeys[kKeysInUse - 1], kVersionExtra);
    EXPECT_EQ(englishKeys[kKeysInUse], "alerts.import.passphrase.message");
    EXPECT_EQ(englishKeys.back(), "web_uploader.title");

    for (const auto& code : kLocaleCodes) {
        std::vector<std::string> keys;
        for (const auto& item : table(code).items()) keys.push_back(item.key());
        // Comparing lists instead of sets is what makes a moved key fail.
        EXPECT_EQ(keys, englishKeys) << code;
    }
}

TEST(LocaleTables, KeysAreDottedLowerCaseWithTheCamelCaseExceptions) {
    // The English keys are enough, since the test above holds the other tables to the same keys.
    for (const auto& item : table("en").items()) EXPECT_TRUE(isValidKey(item.key())) << item.key();
    // Checks that the exceptions still exist, so the special cases in isValidKey() do not outlive
    // the keys they are for.
    for (const auto* key : {"errors.modules.DNS.emptyDoTHostname", "errors.modules.HTTPProxy.pacURLString",
                            "features.interactiveLogin"})
        EXPECT_TRUE(table("en").contains(key)) << key;
}

TEST(LocaleTables, PlaceholdersMatchTheEnglishTextAndNoTextIsEmpty) {
    const auto& english = table("en");
    for (const auto& code : kLocaleCodes) {
        const auto& texts = table(code);
        for (const auto& [key, englishText] : english.items()) {
            // Missing keys and values that are not strings are failures of the tests above and are
            // skipped here. The order of the conditions matters: reading a missing key from a
            // const table is undefined, and get() throws on another type.
            if (!texts.contains(key) || !texts[key].is_string() || !englishText.is_string()) continue;
            const auto text = texts[key].get<std::string>();
            std::vector<std::string> stray;
            EXPECT_EQ(placeholders(text, &stray), placeholders(englishText.get<std::string>()))
                << code << " " << key << ": " << text;
            EXPECT_TRUE(stray.empty()) << code << " " << key << " has a stray brace: " << text;

            // Stays true for an empty text, so the one expectation below covers both empty and
            // all-blank texts.
            bool onlyBlanks = true;
            for (unsigned char c : text) onlyBlanks = onlyBlanks && isBlank(c);
            EXPECT_FALSE(onlyBlanks) << code << " " << key;
            // front() and back() must not be called on an empty string.
            if (text.empty()) continue;
            // Only the on-demand suffix, appended to a status, starts with a blank.
            if (key == kOnDemandSuffix)
                EXPECT_EQ(text.front(), ' ') << code << " " << key;
            else
                EXPECT_FALSE(isBlank(text.front())) << code << " " << key << ": [" << text << "]";
            // Holds for the on-demand suffix too; only its start is an exception.
            EXPECT_FALSE(isBlank(text.back())) << code << " " << key << ": [" << text << "]";
        }
    }
}

// The accessible descriptions that tell like controls apart and the note of settings nothing reads
// yet are translated in every table, not English left in place.
TEST(LocaleTables, DescriptionsAndTheNotInEffectNoteAreTranslated) {
    const std::vector<std::string> keys = {"global.descriptions.n_of_total", "global.descriptions.pinned_profile",
                                           "global.descriptions.remote_n", "global.descriptions.title_bar",
                                           "global.notes.not_in_effect"};
    for (const auto& key : keys) {
        ASSERT_TRUE(table("en").contains(key)) << key;
        const auto english = table("en")[key].get<std::string>();
        for (const auto& code : kLocaleCodes) {
            // English would be compared with itself and always fail.
            if (code == "en") continue;
            ASSERT_TRUE(table(code).contains(key)) << code << " " << key;
            // Only an exact copy of the English text is caught, so a text changed by one character
            // passes.
            EXPECT_NE(table(code)[key].get<std::string>(), english) << code << " " << key;
        }
    }
    EXPECT_EQ(table("de")["global.notes.not_in_effect"].get<std::string>(),
              "Noch nicht wirksam: Diese Version liest diese Einstellung nicht.");
}

TEST(LocaleTables, VersionCreditsAreTwoParagraphsInEveryTable) {
    for (const auto& code : kLocaleCodes) {
        ASSERT_TRUE(table(code).contains(kVersionExtra)) << code;
        const auto text = table(code)[kVersionExtra].get<std::string>();
        // The blank line between the paragraphs. Any line break after it fails, even a single one,
        // so the second paragraph has to be one line.
        const auto gap = text.find("\n\n");
        ASSERT_NE(gap, std::string::npos) << code << ": " << text;
        EXPECT_EQ(text.find('\n', gap + 2), std::string::npos) << code << " has more than two paragraphs";
        // Both placeholders have to be in the first paragraph, before the gap; finding them in the
        // second is not enough.
        EXPECT_NE(text.substr(0, gap).find("{0}"), std::string::npos) << code;
        EXPECT_NE(text.substr(0, gap).find("{1}"), std::string::npos) << code;
    }
}

TEST(LocaleTables, EnglishTextsAreKeptVerbatim) {
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"global.nouns.entries_n", "{0} Entries"},
        {"global.nouns.entries_one", "1 Entry"},
        {"global.actions.remove", "Delete"},
        {"global.nouns.ok", "OK"},
        {"views.settings.title", "Settings"},
        {"views.app_menu.items.quit", "Quit {0}"},
        {"modules.wireguard.peer", "Peer #{0}"},
        {"modules.on_demand.policy.footer", "Activate the VPN {0}."},
        {"placeholders.secret", "secret"},
        {"entities.dns_protocol.https", "Over HTTPS"},
        {"errors.modules.DNS.emptyDoTHostname", "Empty DoT hostname."},
        {"errors.modules.HTTPProxy.pacURLString", "Invalid PAC URL."},
        {"errors.app.incomplete_module", "Please finish the configuration of the {0} module."},
        {"errors.wireguard.interface.mtu.invalid",
         "MTU \u2018{0}\u2019 is invalid. Interface\u2019s MTU must be between 576 and 65535, or unspecified."},
        {"errors.wireguard.peer.endpoint.invalid",
         "Endpoint \u2018{0}\u2019 is invalid Peer\u2019s endpoint must be of the form \u2018host:port\u2019 or "
         "\u2018[host]:port\u2019."},
        {"errors.wireguard.peer.persistent_keepalive.invalid",
         "Persistent keepalive value \u2018{0}\u2019 is invalid Peer\u2019s persistent keepalive must be between 0 "
         "to 65535, or unspecified."},
        {"modules.dns.policy.use_only.footer",
         "Use the VPN DNS resolver only for the configured domains (split DNS). This works as intended only when "
         "the VPN is not the default gateway."},
        {"views.diagnostics.rows.extensive_logging.subtitle",
         "Very, very verbose. Keep this off except for troubleshooting."},
        {"modules.openvpn.credentials.otp_method.approach.encode",
         "The OTP will be encoded in Base64 with the password."},
    };
    const auto& english = table("en");
    for (const auto& [key, expected] : samples) {
        ASSERT_TRUE(english.contains(key)) << key;
        EXPECT_EQ(english[key].get<std::string>(), expected) << key;
    }
}

}  // namespace

// The settings page's title and the rows it shows under it read differently in every language: a
// row named like its page ("Einstellungen" twice) reads as a way back, not into preferences.
TEST(LocaleTables, TheSettingsPageAndItsRowsHaveTheirOwnWords) {
    // Labels that can be seen together. A new row on these pages has to be added here to be
    // compared with the others.
    const std::vector<std::string> onePage = {"views.settings.title", "global.nouns.preferences", "global.nouns.about",
                                              "global.nouns.version", "views.settings.links.title",
                                              "views.settings.credits.title", "global.nouns.troubleshooting",
                                              "views.diagnostics.title"};
    for (const auto& code : kLocaleCodes) {
        // Maps a text to the first key that had it, and starts empty for each language, since the
        // same word in two languages is no clash.
        std::map<std::string, std::string> seen;
        for (const auto& key : onePage) {
            ASSERT_TRUE(table(code).contains(key)) << code << " " << key;
            const auto text = table(code)[key].get<std::string>();
            // emplace() leaves an existing entry alone and returns it, so on a clash the message
            // can name the earlier key as well as this one. The comparison is by exact text: a
            // difference in case is enough to pass.
            auto [it, fresh] = seen.emplace(text, key);
            EXPECT_TRUE(fresh) << code << ": " << key << " and " << it->second << " are both \"" << text << "\"";
        }
    }
}
