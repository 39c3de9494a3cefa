/*
 * Holds the catalogue as a compile-time array and finds entries by linear search. The two logging
 * functions differ in their lookup: logCatalogueCode goes through findDiagnosticCode, which
 * normalises the text first, while logDiagnosticCode calls exactEntry directly. Both turn the
 * optional result into a level through diagnosticLevel, so a message with an unknown code is still
 * passed on to its logger.
 */
#include "corvane_core/diagnostics/DiagnosticCatalogue.h"

#include "corvane_core/logging/Logger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace cv {

namespace {

constexpr DiagnosticCode kCatalogue[] = {
#include "corvane_core/diagnostics/DiagnosticCatalogueData.inc"
};

// Adding or removing a catalogue entry fails the build until this count is changed as well.
static_assert(std::size(kCatalogue) == 320, "the catalogue has 320 entries");

std::optional<DiagnosticCode> exactEntry(std::string_view code)
{
    for (const auto& entry : kCatalogue)
        if (entry.code == code)
            return entry;
    return std::nullopt;
}

} // namespace

std::span<const DiagnosticCode> diagnosticCatalogue() { return kCatalogue; }

std::optional<DiagnosticCode> findDiagnosticCode(std::string_view code)
{
    // The cast is needed because std::isspace is undefined for negative char values other than
    // EOF.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!code.empty() && isSpace(code.front()))
        code.remove_prefix(1);
    while (!code.empty() && isSpace(code.back()))
        code.remove_suffix(1);
    if (code.empty())
        return std::nullopt;
    std::string normalised(code);
    std::transform(normalised.begin(), normalised.end(), normalised.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return exactEntry(normalised);
}

CVLogLevel diagnosticLevel(const std::optional<DiagnosticCode>& entry)
{
    if (entry) {
        if (entry->level == "debug")
            return CVLogLevel::debug;
        if (entry->level == "info")
            return CVLogLevel::info;
        if (entry->level == "error")
            return CVLogLevel::error;
    }
    return CVLogLevel::warn;
}

void logCatalogueCode(std::string_view code, std::string_view message)
{
    std::string text = std::string(code) + ": " + std::string(message);
    // The lookup normalises its own copy, so the text and the record keep the caller's spelling.
    logMessage(text, { .level = diagnosticLevel(findDiagnosticCode(code)), .code = std::string(code) });
}

void logDiagnosticCode(std::string_view code, std::string_view message)
{
    std::string text = std::string(code) + ": " + std::string(message);
    diagnosticsLogger().log(text, diagnosticLevel(exactEntry(code)), { .context = Value::object({ { "code", std::string(code) } }) });
}

} // namespace cv
