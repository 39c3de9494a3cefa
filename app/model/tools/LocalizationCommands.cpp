// kestrine-model l10n …: texts of the compiled-in locale tables.

#include "app/model/tools/ModelCli.h"

#include "app/model/Localization.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// Prints texts of the locale tables, or the code of the locale in force. The locale is
// program-wide state: localize gets no locale argument, so resolveAppLocale has to run before it,
// with the requested code or with the environment's choice.
int l10nText(const std::vector<std::string>& arguments)
{
    std::vector<std::string> rest = arguments;
    std::optional<std::string> locale;
    // The option counts only in front and with a value after it. A lone "--locale" stays in the
    // list and is taken as the KEY.
    if (rest.size() >= 2 && rest[0] == "--locale") {
        locale = rest[1];
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (rest.empty()) {
        std::fprintf(stderr, "usage: kestrine-model l10n [--locale CODE] KEY [ARGUMENT...]\n");
        return 2;
    }
    if (locale) {
        // The code is checked against the tables before it is resolved, so an unknown one ends in
        // an error that lists the valid codes.
        if (!findLocaleTable(*locale)) {
            std::string codes;
            for (const auto& code : localeCodes())
                codes += (codes.empty() ? "" : ", ") + code;
            throw cv::ArgumentError("Not a locale of the tables (" + codes + ")", "locale", *locale);
        }
        // The locale as the program would resolve it for a system set to that code.
        resolveAppLocale({ *locale });
    } else {
        resolveAppLocale();
    }
    // With "--locale de greeting Ann", rest is now {greeting, Ann}: the key is "greeting" and the
    // values are {Ann}. The empty check above keeps begin() + 1 in range.
    std::vector<TextArgument> values(rest.begin() + 1, rest.end());
    std::printf("%s\n", localize(TextKey(rest[0]), values).c_str());
    return 0;
}

int l10nLocale(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::fprintf(stderr, "usage: kestrine-model l10n locale\n");
        return 2;
    }
    std::printf("%s\n", resolveAppLocale().code.c_str());
    return 0;
}

const RegisterCommand textCommand { { "l10n", "[--locale CODE] KEY [ARGUMENT...]",
    "Prints a text in the locale (default: the one the environment selects), with its placeholders filled.", l10nText } };
// This name also begins with "l10n", and main prefers the longer match, so "l10n locale" never
// reaches l10nText with "locale" as its KEY.
const RegisterCommand localeCommand { { "l10n locale", "", "Prints the locale code that the environment selects.", l10nLocale } };

} // namespace

} // namespace kestrine::cli
