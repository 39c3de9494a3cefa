/*
 * Holds the process-wide page registries and works out what a link preview shows.
 * resolvePreviewPage pools the patterns of all three PageRegistry maps, picks the best one for the
 * location's path, then asks the maps in a fixed order: titles, parameter builders, plain
 * builders. The first map that has the pattern decides the preview.
 */
#include "corvane_ui/navigation/core/PageRegistry.h"

#include "corvane_ui/navigation/core/RouteParameterScope.h"

#include <algorithm>

namespace cv::ui {

PageRegistry& PageRegistry::instance()
{
    static PageRegistry registry;
    return registry;
}

void PageRegistry::clear()
{
    m_builders.clear();
    m_parameterBuilders.clear();
    m_titles.clear();
}

PageLoaderRegistry& PageLoaderRegistry::instance()
{
    static PageLoaderRegistry registry;
    return registry;
}

std::optional<PreviewPage> resolvePreviewPage(const std::string& location, PageRegistry& registry)
{
    std::string path(locationPath(location));
    std::vector<std::string> candidates;
    // A pattern registered in several maps becomes one candidate, at the position where it was
    // first met.
    auto add = [&](std::vector<std::string> keys) {
        for (auto& key : keys)
            if (std::find(candidates.begin(), candidates.end(), key) == candidates.end())
                candidates.push_back(key);
    };
    add(registry.builders().keys());
    add(registry.parameterBuilders().keys());
    add(registry.titles().keys());
    auto pattern = bestRoutePattern(path, candidates);
    if (!pattern)
        return std::nullopt;

    PreviewPage preview;
    preview.pattern = *pattern;
    preview.parameters = routeParameters(path, *pattern);
    // Titles are asked first, so a protected page gets the placeholder even when a builder is
    // registered for the same pattern. The pointer tests for the entry, not for a title: an entry
    // holding no title still counts.
    if (auto* title = registry.titles().find(*pattern)) {
        preview.kind = PreviewPage::Kind::signInPlaceholder;
        preview.title = *title;
        return preview;
    }
    if (auto* builder = registry.parameterBuilders().find(*pattern)) {
        // The closure owns copies of the builder, location and parameters, so it stays usable
        // after this call returns or the registry is cleared.
        preview.build = [builder = *builder, location, parameters = preview.parameters](ViewContext& context) {
            return builder(context, location, parameters);
        };
        return preview;
    }
    auto* builder = registry.builders().find(*pattern);
    if (!builder)
        return std::nullopt;
    if (preview.parameters.empty()) {
        preview.build = *builder;
    } else {
        auto parameters = std::make_shared<const ParameterMap>(preview.parameters);
        preview.build = [builder = *builder, parameters](ViewContext& context) {
            // A plain builder receives no parameters, so its page has to find them in the
            // RouteParameterScope above it. Built delays the builder until it has a context below
            // that scope; called with the outer context, its lookup would start above the scope
            // and miss them.
            class Built final : public StatelessView {
            public:
                explicit Built(PageViewBuilder build) : m_build(std::move(build)) { }
                ViewRef build(ViewContext& context) const override { return m_build(context); }

            private:
                PageViewBuilder m_build;
            };
            return makeView<RouteParameterScope>(parameters, nullptr, makeView<Built>(builder));
        };
    }
    return preview;
}

} // namespace cv::ui
