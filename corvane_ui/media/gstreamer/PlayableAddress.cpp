/*
 * Turns a media target into the URI string a player may open, or into a refusal that carries a
 * readable reason. The target's source picks the path: a network reference is parsed and passed on
 * unchanged, while an asset reference is checked as text, resolved on disk against the root and
 * rewritten as a file URI. The first check that fails decides the reason, and a bad address comes
 * back as a value, not as an exception.
 */
#include "corvane_ui/media/gstreamer/PlayableAddress.h"

#include <glib.h>

#include <filesystem>
#include <memory>

namespace cv {

namespace {

CVMediaRefusal refused(std::string reason) { return CVMediaRefusal { std::move(reason) }; }

std::variant<std::string, CVMediaRefusal> networkUri(const std::string& reference)
{
    GError* error = nullptr;
    GUri* uri = g_uri_parse(reference.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        std::string why = error ? error->message : "it does not parse";
        g_clear_error(&error);
        return refused("the address is not a valid URI (" + why + ")");
    }
    std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool hasHost = host && *host;
    g_uri_unref(uri);
    if (scheme != "http" && scheme != "https")
        return refused("only http and https addresses are played, not " + scheme + ":");
    if (!hasHost)
        return refused("the address names no host");
    return reference;
}

std::variant<std::string, CVMediaRefusal> assetUri(const std::string& reference, const std::string& root)
{
    if (reference.empty())
        return refused("the asset reference is empty");
    if (reference.front() == '/')
        return refused("asset references are relative to the asset root");
    if (reference.find('\\') != std::string::npos)
        return refused("asset references contain no backslashes");
    std::size_t start = 0;
    // The bound is inclusive so that a trailing slash is caught: for "a/" the second round starts
    // at 2, the size, and finds an empty segment.
    while (start <= reference.size()) {
        auto end = reference.find('/', start);
        if (end == std::string::npos)
            end = reference.size();
        auto segment = reference.substr(start, end - start);
        if (segment == "." || segment == ".." || segment.empty())
            return refused("asset references contain no \".\", \"..\" or empty segments");
        start = end + 1;
    }
    if (root.empty())
        return refused("there is no asset directory");
    std::error_code error;
    auto base = std::filesystem::weakly_canonical(root, error);
    if (error)
        return refused("the asset directory cannot be read");
    auto file = std::filesystem::weakly_canonical(base / reference, error);
    if (error)
        return refused("the asset cannot be read");
    // A link inside the root may still point out of it.
    auto relative = file.lexically_relative(base);
    // With base /srv/assets, a link to /srv/other/x gives "../other/x" and is refused. An empty
    // result means that no relative path exists.
    if (relative.empty() || *relative.begin() == "..")
        return refused("the asset lies outside the asset directory");
    // weakly_canonical accepts a path that does not exist, so a missing asset is refused here, as
    // is a directory.
    if (!std::filesystem::is_regular_file(file, error))
        return refused("the asset is not a file");
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri)
        return refused("the asset's path cannot be written as a URI");
    std::string text = uri;
    g_free(uri);
    return text;
}

} // namespace

std::variant<std::string, CVMediaRefusal> playableMediaUri(const CVMediaTarget& target, const std::string& assetRoot)
{
    switch (target.source) {
    case CVImageSource::network:
        return networkUri(target.reference);
    case CVImageSource::asset:
        return assetUri(target.reference, assetRoot);
    case CVImageSource::file:
    case CVImageSource::stored:
        break;
    }
    return refused("a " + std::string(kImageSourceNames.name(target.source)) + " target has no playable address");
}

} // namespace cv
