#pragma once
// The texts the app shows, by key, in the locale chosen at start. The 13 tables are compiled in;
// a key without a text in the current table shows the key itself (no English fallback).
//
//     localize("global.nouns.entries_n", {3})        // "3 Entries" in English
//
// Everything here runs on the UI thread; the tables are registered once at start.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrine {

// A dotted key such as "views.settings.title". Keys are constants of the program: the view must
// outlive the key (a literal, or a text kept by the caller for the call).
struct TextKey {
    constexpr TextKey(std::string_view key) : text(key) { }
    constexpr TextKey(const char* key) : text(key) { }
    std::string_view text;
    bool operator==(const TextKey&) const = default;
};

struct AppLocale {
    // A table code such as "de" or "zh-Hans".
    std::string code;
    bool operator==(const AppLocale&) const = default;
};

struct LocaleTable {
    AppLocale locale;
    // Key text to text, in the table's order.
    std::vector<std::pair<std::string, std::string>> texts;
};

// The codes of the compiled-in tables, in order: de el en es fr it nl pl pt ru sv uk zh-Hans.
const std::vector<std::string>& localeCodes();
// The compiled-in tables in that order, decoded once on first use.
const std::vector<LocaleTable>& localeTables();
// The compiled-in table of a code, or none.
const LocaleTable* findLocaleTable(std::string_view code);

using TextTable = std::unordered_map<std::string, std::string>;
// The registered tables by locale code; empty until registered.
const std::unordered_map<std::string, TextTable>& textTables();
// Stores a copy of the table's texts under its code, replacing an earlier one.
void registerLocaleTable(const LocaleTable& table);
void registerLocaleTables(const std::vector<LocaleTable>& tables);

// The locale lookups use; "en-US" (which has no table) until resolveAppLocale runs.
const AppLocale& currentLocale();

// An argument of localize: a text, or a number or flag in its ordinary text form.
struct TextArgument {
    TextArgument(std::string value) : text(std::move(value)) { }
    TextArgument(std::string_view value) : text(value) { }
    TextArgument(const char* value) : text(value) { }
    TextArgument(bool value) : text(value ? "true" : "false") { }
    TextArgument(int value) : text(std::to_string(value)) { }
    TextArgument(long value) : text(std::to_string(value)) { }
    TextArgument(long long value) : text(std::to_string(value)) { }
    TextArgument(unsigned value) : text(std::to_string(value)) { }
    TextArgument(unsigned long value) : text(std::to_string(value)) { }
    TextArgument(unsigned long long value) : text(std::to_string(value)) { }
    TextArgument(double value);
    std::string text;
};

// Named arguments in their order of substitution.
using NamedArguments = std::vector<std::pair<std::string, std::string>>;

// translate with the arguments named "0", "1", … in order.
std::string localize(TextKey key, const std::vector<TextArgument>& arguments = {});
// The key's text in the current locale with its placeholders filled; the key's text itself when
// the locale has no table or the table has no such key.
std::string translate(TextKey key, const NamedArguments& arguments);
// For each argument in order, every "{name}" of the current text is replaced by its value; text
// put in by an earlier argument is searched again by the later ones. No escaping of braces.
std::string fillPlaceholders(std::string text, const NamedArguments& arguments);

// The language and script of a locale name, in POSIX form ("zh_TW.UTF-8", "sr_RS@latin") or BCP 47
// ("zh-Hant-TW"). The language is lower-cased with deprecated subtags replaced (iw → he, …); none
// for a name without a language ("C", "POSIX", "").
struct LocaleSubtags {
    std::string language;
    std::optional<std::string> script;
    bool operator==(const LocaleSubtags&) const = default;
};
std::optional<LocaleSubtags> parseLocaleName(std::string_view name);

// The table code for the system's preferred locales (the first one counts): "zh-Hans" for the
// script Hans or the language zh, else the language when it has a table, else "en".
std::string localeCodeFor(const std::vector<std::string>& preferredLocales);

// The user's preferred locales from the environment, as gettext reads it: the locale is the first
// of LC_ALL, LC_MESSAGES and LANG that is set; unless it is C (any charset) or POSIX, the ":"-separated
// entries of LANGUAGE come before it. Empty when nothing is set. The lookup is replaceable for
// tests (an empty function is the process environment).
std::vector<std::string> systemPreferredLocales(const std::function<std::optional<std::string>(std::string_view)>& environment = {});

// Registers the compiled-in tables and sets the current locale from the preferred locales (the
// system's when none are given). Answers the locale.
const AppLocale& resolveAppLocale();
const AppLocale& resolveAppLocale(const std::vector<std::string>& preferredLocales);

// Tests: forget the registered tables and go back to "en-US"; set the locale directly.
void resetLocalizationForTesting();
void setCurrentLocaleForTesting(AppLocale locale);

} // namespace kestrine
