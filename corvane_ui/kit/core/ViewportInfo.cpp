/*
 * Reduces a window's display settings to the viewport info that adaptive views need. The settings
 * come from the nearest enclosing scope, and reading them registers the context as a dependant, so
 * it is rebuilt when they change.
 */
#include "corvane_ui/kit/core/ViewportInfo.h"

#include "corvane_core/support/Errors.h"

namespace cv::ui {

std::string CVFold::text() const
{
    return "CVFold(" + bounds.text() + ", " + kFoldStateNames.print(state) + ")";
}

CVViewportInfo viewportInfoFrom(const DisplaySettings& settings)
{
    CVViewportInfo info;
    info.size = settings.size;
    // Either switch is enough to reduce motion.
    info.reduceMotion = settings.disableAnimations || settings.platformDisableAnimations;
    for (const auto& feature : settings.displayFeatures) {
        // Cutouts and unknown features are left out of the folds.
        if (feature.type != DisplayFeatureType::fold && feature.type != DisplayFeatureType::hinge)
            continue;
        CVFold fold;
        fold.bounds = feature.bounds;
        switch (feature.state) {
        case DisplayFeatureState::postureFlat:
            fold.state = CVFoldState::flat;
            break;
        case DisplayFeatureState::postureHalfOpened:
            fold.state = CVFoldState::halfOpened;
            break;
        default:
            fold.state = CVFoldState::unknown;
            break;
        }
        // A fold from x 600 to 600 has width 0: it stays in the list, but with hasArea false.
        fold.hasArea = feature.bounds.width() > 0 && feature.bounds.height() > 0;
        info.folds.push_back(fold);
    }
    return info;
}

const DisplaySettings& displaySettingsOf(ViewContext& context)
{
    auto* scope = context.dependOn<DisplaySettingsScope>();
    if (!scope)
        throw StateError("No display settings above " + context.view().typeName());
    // The reference points into the scope view, so it must not be kept beyond that view's life.
    return scope->value();
}

CVViewportInfo viewportInfoOf(ViewContext& context)
{
    return viewportInfoFrom(displaySettingsOf(context));
}

} // namespace cv::ui
