#pragma once
// The page registries that the app's route table fills and links read: page builders, builders with
// parameters and the protected page titles (PageRegistry), and the page loaders by location text
// (PageLoaderRegistry). Every map keeps insertion order; a second registration of a key replaces
// its value in place. Lookups of an absent key answer none and never fail.

#include "corvane_ui/navigation/core/RoutePatterns.h"

#include "corvane_ui/kit/core/View.h"

#include "corvane_core/support/Task.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::ui {

// A map from text keys that keeps the order of first registration.
template<typename V>
class OrderedRegistry {
public:
    void set(const std::string& key, V value)
    {
        for (auto& entry : m_entries)
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        m_entries.emplace_back(key, std::move(value));
    }
    const V* find(const std::string& key) const
    {
        for (auto& entry : m_entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> keys;
        for (auto& entry : m_entries)
            keys.push_back(entry.first);
        return keys;
    }
    const std::vector<std::pair<std::string, V>>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

private:
    std::vector<std::pair<std::string, V>> m_entries;
};

using PageViewBuilder = std::function<ViewRef(ViewContext&)>;
using ParameterPageBuilder = std::function<ViewRef(ViewContext&, const std::string& location, const RouteParameters&)>;
using PageLoader = std::function<Task<void>()>;

class PageRegistry {
public:
    // The process's registry, empty at first use.
    static PageRegistry& instance();

    OrderedRegistry<PageViewBuilder>& builders() { return m_builders; }
    OrderedRegistry<ParameterPageBuilder>& parameterBuilders() { return m_parameterBuilders; }
    // Pattern → title (or none): pages shown to signed-in users only; previews show the sign-in
    // placeholder instead.
    OrderedRegistry<std::optional<std::string>>& titles() { return m_titles; }

    void registerTitle(const std::string& pattern, std::optional<std::string> title) { m_titles.set(pattern, std::move(title)); }
    void clear();

private:
    OrderedRegistry<PageViewBuilder> m_builders;
    OrderedRegistry<ParameterPageBuilder> m_parameterBuilders;
    OrderedRegistry<std::optional<std::string>> m_titles;
};

// The title map under the name the app screens use.
struct RouteTitleRegistry {
    static OrderedRegistry<std::optional<std::string>>& instance() { return PageRegistry::instance().titles(); }
};

// Exact location text → the loader of the page's code.
class PageLoaderRegistry {
public:
    static PageLoaderRegistry& instance();
    void registerLoader(const std::string& path, PageLoader loader) { m_loaders.set(path, std::move(loader)); }
    const PageLoader* find(const std::string& location) const { return m_loaders.find(location); }
    const OrderedRegistry<PageLoader>& loaders() const { return m_loaders; }
    void clear() { m_loaders.clear(); }

private:
    OrderedRegistry<PageLoader> m_loaders;
};

// What the link preview of a location shows.
struct PreviewPage {
    enum class Kind { signInPlaceholder, builder };
    Kind kind = Kind::builder;
    // The best pattern for the location.
    std::string pattern;
    // The protected page's title (signInPlaceholder).
    std::optional<std::string> title;
    // The preview's view (builder).
    PageViewBuilder build;
    RouteParameters parameters;
};

std::optional<PreviewPage> resolvePreviewPage(const std::string& location, PageRegistry& registry = PageRegistry::instance());

} // namespace cv::ui
