#pragma once
// The catalogue of diagnostic codes CV-<AREA>-NNN, each with a one-line summary and a level, and the
// two ways of logging a code.

#include "corvane_core/logging/LogLevel.h"

#include <optional>
#include <span>
#include <string_view>

namespace cv {

struct DiagnosticCode {
    std::string_view code;
    std::string_view summary;
    // "debug", "info", "warning" or "error".
    std::string_view level;
};

// The 320 entries, in their fixed order; codes are unique.
std::span<const DiagnosticCode> diagnosticCatalogue();

// Trims and upper-cases the code, then answers the entry with exactly that code.
std::optional<DiagnosticCode> findDiagnosticCode(std::string_view code);

// debug, info and error as named; "warning", any other text and an unknown code give warn.
CVLogLevel diagnosticLevel(const std::optional<DiagnosticCode>& entry);

// Logs "<code>: <message>" through the root logger at the entry's level, with the record's code set
// to the code as given.
void logCatalogueCode(std::string_view code, std::string_view message);

// Logs "<code>: <message>" with the context {"code": code} through the diagnostics logger (no sinks
// by default) at the level of the entry whose code matches exactly (no trimming or case change).
void logDiagnosticCode(std::string_view code, std::string_view message);

} // namespace cv
