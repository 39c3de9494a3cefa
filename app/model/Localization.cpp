/*
 * Chooses the app's locale from the system settings and turns text keys into texts of that locale.
 * resolveAppLocale maps the first preferred name to a table code, decodes that table and marks the
 * others as pending. translate looks the key up in the current table and fills its placeholders;
 * without a table or text it returns the key itself. Tables, current locale and pending mark share
 * one process-wide state that is not locked here, and even a lookup may register tables, so
 * callers must keep these calls from overlapping.
 */
#include "app/model/Localization.h"

#include "app/model/EmbeddedLocaleTables.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <algorithm>

namespace kestrine {

namespace {

constexpr std::string_view kInitialLocale = "en-US";

// Until a table is registered, tables is empty and translate returns keys. current may name a code
// that has no table.
struct LocalizationState {
    std::unordered_map<std::string, TextTable> tables;
    AppLocale current { std::string(kInitialLocale) };
    // resolveAppLocale decodes the current locale's table at once and the other tables when
    // textTables is first read: only one of thirteen is parsed before the first frame.
    bool othersPending = false;
};

LocalizationState& state()
{
    static LocalizationState instance;
    return instance;
}

// One entry that is not a text rejects the whole table with a FormatError naming the key.
LocaleTable decodeTable(const EmbeddedLocaleTable& embedded)
{
    std::string code(embedded.code);
    cv::Value json = cv::parseValue(embedded.json);
    if (!json.is_object())
        throw cv::FormatError("The locale table " + code + " is not a map");
    LocaleTable table { AppLocale { code }, {} };
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it.value().is_string())
            throw cv::FormatError("The text of " + it.key() + " in the locale table " + code + " is not a text");
        table.texts.emplace_back(it.key(), it.value().get<std::string>());
    }
    return table;
}

// Fixed ranges are used because the answer of std::isalpha depends on the C locale.
bool isAsciiLetters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "hans" → "Hans".
std::string titleAscii(std::string_view text)
{
    // Lowering first makes "HANS" and "hans" both "Hans", the spelling localeCodeFor compares
    // with.
    std::string out = lowerAscii(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Deprecated language subtags and their preferred values (IANA language subtag registry). None
// leads to or from a table code; they keep the language text faithful.
std::string_view preferredLanguage(std::string_view language)
{
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        { "in", "id" }, { "iw", "he" }, { "ji", "yi" }, { "jw", "jv" }, { "mo", "ro" },
    };
    for (const auto& [old, preferred] : replacements) {
        if (language == old)
            return preferred;
    }
    return language;
}

// Script names of POSIX "@modifier"s.
std::optional<std::string> modifierScript(std::string_view modifier)
{
    // Modifiers that name no script, such as "euro", give none.
    if (modifier == "latin")
        return "Latn";
    if (modifier == "cyrillic")
        return "Cyrl";
    if (modifier == "devanagari")
        return "Deva";
    return std::nullopt;
}

} // namespace

// std::to_string would write 1.5 as "1.500000".
TextArgument::TextArgument(double value) : text(cv::dumpValue(cv::Value(value))) { }

const std::vector<std::string>& localeCodes()
{
    // Needs no decoding, so localeCodeFor can check a code before any table is parsed.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        for (const auto& table : embeddedLocaleTables())
            out.emplace_back(table.code);
        return out;
    }();
    return codes;
}

const std::vector<LocaleTable>& localeTables()
{
    // Decodes every embedded table on the first call, independent of the registered ones. If
    // decoding throws, the static stays uninitialized and the next call tries again.
    static const std::vector<LocaleTable> tables = [] {
        std::vector<LocaleTable> out;
        for (const auto& embedded : embeddedLocaleTables())
            out.push_back(decodeTable(embedded));
        return out;
    }();
    return tables;
}

// Searches the embedded tables, not the registered ones. The pointer stays valid because the list
// is never changed after it is built.
const LocaleTable* findLocaleTable(std::string_view code)
{
    for (const auto& table : localeTables()) {
        if (table.locale.code == code)
            return &table;
    }
    return nullptr;
}

const std::unordered_map<std::string, TextTable>& textTables()
{
    auto& current = state();
    if (current.othersPending) {
        current.othersPending = false;
        // Codes already present are skipped, so the table from resolveAppLocale is not parsed
        // twice and one registered by a caller is not overwritten.
        for (const auto& embedded : embeddedLocaleTables())
            if (!current.tables.count(std::string(embedded.code)))
                registerLocaleTable(decodeTable(embedded));
    }
    return current.tables;
}

void registerLocaleTable(const LocaleTable& table)
{
    TextTable texts;
    texts.reserve(table.texts.size());
    // A key that occurs twice keeps its last text.
    for (const auto& [key, text] : table.texts)
        texts.insert_or_assign(key, text);
    // A table for a known code is replaced whole, not merged.
    state().tables.insert_or_assign(table.locale.code, std::move(texts));
}

void registerLocaleTables(const std::vector<LocaleTable>& tables)
{
    for (const auto& table : tables)
        registerLocaleTable(table);
}

// The reference follows the live state, so it shows a later change of locale; copy it to keep the
// old value.
const AppLocale& currentLocale()
{
    return state().current;
}

// Arguments are named by position: "{0} of {1}" with the texts a and b becomes "a of b".
std::string localize(TextKey key, const std::vector<TextArgument>& arguments)
{
    NamedArguments named;
    named.reserve(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        named.emplace_back(std::to_string(i), arguments[i].text);
    return translate(key, named);
}

std::string translate(TextKey key, const NamedArguments& arguments)
{
    const auto& tables = state().tables;
    auto table = tables.find(state().current.code);
    // A current locale set without its table, as setCurrentLocaleForTesting does, may still be
    // pending. Registering can rehash the map, so the lookup is repeated afterwards.
    if (table == tables.end() && state().othersPending) {
        textTables();
        table = tables.find(state().current.code);
    }
    if (table == tables.end())
        return std::string(key.text);
    auto text = table->second.find(std::string(key.text));
    if (text == table->second.end())
        return std::string(key.text);
    return fillPlaceholders(text->second, arguments);
}

std::string fillPlaceholders(std::string text, const NamedArguments& arguments)
{
    for (const auto& [name, value] : arguments) {
        const std::string placeholder = "{" + name + "}";
        std::string out;
        std::size_t from = 0;
        while (true) {
            std::size_t at = text.find(placeholder, from);
            if (at == std::string::npos)
                break;
            out.append(text, from, at - from);
            out += value;
            // Continues behind the placeholder in the source text, so a value that contains its
            // own placeholder is not expanded again and the loop ends.
            from = at + placeholder.size();
        }
        // A placeholder has at least two characters, so 0 means there was no match. out is then
        // empty and must not replace the text.
        if (from == 0)
            continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::optional<LocaleSubtags> parseLocaleName(std::string_view name)
{
    std::optional<std::string> script;
    // The modifier is cut off before the encoding: "sr_RS.UTF-8@latin" gives the script "Latn" and
    // leaves "sr_RS".
    std::size_t at = name.find('@');
    if (at != std::string_view::npos) {
        script = modifierScript(name.substr(at + 1));
        name = name.substr(0, at);
    }
    std::size_t dot = name.find('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits at either separator, so POSIX and BCP 47 names share one path. An empty name still
    // gives one empty part, which makes parts[0] valid.
    while (true) {
        std::size_t separator = name.find_first_of("_-", start);
        parts.push_back(name.substr(start, separator == std::string_view::npos ? std::string_view::npos : separator - start));
        if (separator == std::string_view::npos)
            break;
        start = separator + 1;
    }
    std::string_view language = parts[0];
    // BCP 47 languages have 2 to 8 letters ("C" and "POSIX" are no languages).
    if (language.size() < 2 || language.size() > 8 || !isAsciiLetters(language) || lowerAscii(language) == "posix")
        return std::nullopt;
    LocaleSubtags subtags { std::string(preferredLanguage(lowerAscii(language))), script };
    // A script in the name, as in "zh-hans-CN", overrides the modifier's. A region such as "RS" is
    // too short to be taken for one.
    if (parts.size() > 1 && parts[1].size() == 4 && isAsciiLetters(parts[1]))
        subtags.script = titleAscii(parts[1]);
    return subtags;
}

std::string localeCodeFor(const std::vector<std::string>& preferredLocales)
{
    if (preferredLocales.empty())
        return "en";
    // Only the first preference counts: if it has no table the result is "en", even when a later
    // one has a table.
    auto subtags = parseLocaleName(preferredLocales.front());
    if (!subtags)
        return "en";
    // Any Chinese name maps to "zh-Hans", "zh_TW" included. Otherwise script and region are
    // dropped, so "pt_BR" is looked up as "pt".
    std::string code = subtags->script == "Hans" || subtags->language == "zh" ? "zh-Hans" : subtags->language;
    const auto& codes = localeCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end() ? code : "en";
}

std::vector<std::string> systemPreferredLocales(const std::function<std::optional<std::string>(std::string_view)>& environment)
{
    auto lookup = [&](std::string_view name) { return environment ? environment(name) : cv::envValue(name); };
    std::optional<std::string> locale;
    // The first variable that is found decides, so the order sets the precedence.
    for (std::string_view name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        locale = lookup(name);
        if (locale)
            break;
    }
    std::vector<std::string> preferred;
    if (!locale)
        return preferred;
    // LANGUAGE is not consulted for the C and POSIX locales. The rfind call is a prefix test that
    // also catches "C.UTF-8".
    if (*locale != "C" && *locale != "POSIX" && locale->rfind("C.", 0) != 0) {
        if (auto languages = lookup("LANGUAGE")) {
            std::size_t start = 0;
            // A start equal to the size yields an empty entry, which is skipped: "de::fr:" gives
            // "de" and "fr".
            while (start <= languages->size()) {
                std::size_t colon = languages->find(':', start);
                std::string entry = languages->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (!entry.empty())
                    preferred.push_back(std::move(entry));
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
        }
    }
    // Goes last, so LANGUAGE=de:fr with LANG=en_US.UTF-8 makes "de" the first choice.
    preferred.push_back(std::move(*locale));
    return preferred;
}

const AppLocale& resolveAppLocale()
{
    return resolveAppLocale(systemPreferredLocales());
}

const AppLocale& resolveAppLocale(const std::vector<std::string>& preferredLocales)
{
    std::string code = localeCodeFor(preferredLocales);
    // Decoding comes before the state changes below, so a FormatError leaves the previous locale
    // in use.
    for (const auto& embedded : embeddedLocaleTables())
        if (embedded.code == code)
            registerLocaleTable(decodeTable(embedded));
    state().othersPending = true;
    state().current = AppLocale { std::move(code) };
    return state().current;
}

void resetLocalizationForTesting()
{
    // The lists cached by localeCodes and localeTables are kept; they depend on the embedded data
    // alone.
    state().tables.clear();
    state().othersPending = false;
    state().current = AppLocale { std::string(kInitialLocale) };
}

void setCurrentLocaleForTesting(AppLocale locale)
{
    state().current = std::move(locale);
}

} // namespace kestrine
