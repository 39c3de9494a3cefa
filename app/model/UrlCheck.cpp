#include "app/model/UrlCheck.h"

#include "corvane_core/support/RuntimeLibrary.h"

#include <uriparser/Uri.h>

#include <cctype>

namespace kestrine {

namespace {

// liburiparser, opened the first time a URI is checked.
#define CV_URIPARSER_FUNCTIONS(X) X(uriParseSingleUriExA) X(uriFreeUriMembersA)
struct UriParserLibrary {
    CV_URIPARSER_FUNCTIONS(CV_RUNTIME_FIELD)
};

const UriParserLibrary& uriParser()
{
    static const UriParserLibrary table = cv::loadRuntimeLibrary<UriParserLibrary>(CV_URIPARSER_SONAME,
        [](UriParserLibrary& table, const cv::RuntimeLibrary& library) { CV_URIPARSER_FUNCTIONS(CV_RUNTIME_BIND) });
    return table;
}

// The table, or none when liburiparser cannot be loaded (the reason in *unavailable).
const UriParserLibrary* uriParserOrNone(std::string* unavailable)
{
    try {
        return &uriParser();
    } catch (const cv::LibraryUnavailableError& error) {
        if (unavailable)
            *unavailable = error.message();
    }
    return nullptr;
}

// Parses the whole text; answers whether it is a URI reference, and its scheme when it has one.
bool parseUri(std::string_view text, std::optional<std::string>* scheme)
{
    // A NUL inside the text would end the parse early and pass a prefix.
    if (text.find('\0') != std::string_view::npos)
        return false;
    UriUriA uri;
    const char* errorPos = nullptr;
    const char* first = text.data();
    const char* afterLast = text.data() + text.size();
    if (text.empty()) {
        static const char empty[] = "";
        first = empty;
        afterLast = empty;
    }
    const UriParserLibrary* loaded = uriParserOrNone(nullptr);
    if (!loaded)
        return false;
    const UriParserLibrary& library = *loaded;
    if (library.uriParseSingleUriExA(&uri, first, afterLast, &errorPos) != URI_SUCCESS)
        return false;
    if (scheme && uri.scheme.first && uri.scheme.afterLast) {
        std::string name(uri.scheme.first, uri.scheme.afterLast);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        *scheme = std::move(name);
    }
    library.uriFreeUriMembersA(&uri);
    return true;
}

} // namespace

bool isUriReference(std::string_view text) { return parseUri(text, nullptr); }

std::optional<std::string> uriScheme(std::string_view text)
{
    std::optional<std::string> scheme;
    if (!parseUri(text, &scheme))
        return std::nullopt;
    return scheme;
}

std::optional<std::string> uriCheckUnavailable()
{
    std::string why;
    if (uriParserOrNone(&why))
        return std::nullopt;
    return why;
}

} // namespace kestrine
