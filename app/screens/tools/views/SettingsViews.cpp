// "settings", "preferences", "links", "credits" (the build's credits document), "license" (a
// licence page with a canned text) and "version".

#include "GalleryRegistry.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/settings/AboutPages.h"
#include "app/screens/settings/SettingsPages.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppPreferences.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Puts one page at "/" with the dialog route beside it. The page comes as a function and is made
// inside the route's builder, not when the navigator is created. A route error gives an empty box.
ViewRef navigatorOn(std::function<ViewRef()> page)
{
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [page](const RouteState& state) { return RoutePage { state.pageKey, page(), PageTransition::none() }; } },
            dialogRoute() },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

// Stands in for the loader of licence texts. The argument is ignored, so whichever licence a page
// asks for, the same text comes back without file or network access.
cv::Task<std::string> cannedLicense(std::string)
{
    co_return std::string("Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated\n"
                          "documentation files (the \"Software\"), to deal in the Software without restriction.\n\n"
                          "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND.");
}

const GalleryRegistration settings("settings", [] { return navigatorOn(settingsScreen); });
const GalleryRegistration preferences("preferences", [] {
    // Default preferences are handed over before the navigator is made, so the page does not
    // depend on stored settings.
    globalInstanceOf(AppPreferences {});
    return navigatorOn(preferencesScreen);
});
const GalleryRegistration links("links", [] { return navigatorOn([] { return makeView<LinksPage>(); }); });
// The loader is passed as a function, so the page decides when to ask for a text.
const GalleryRegistration credits("credits", [] { return navigatorOn([] { return makeView<CreditsPage>(cannedLicense); }); });
// The licence entry is written out here, so this page can be opened without going through the
// credits list.
const GalleryRegistration license("license", [] {
    return navigatorOn([] { return makeView<LicensePage>(CreditLicense { "JSON for Modern C++", "MIT", "https://spdx.org/licenses/MIT.txt" }, cannedLicense); });
});
const GalleryRegistration version("version", [] { return navigatorOn([] { return makeView<VersionPage>(cannedLicense); }); });

} // namespace

} // namespace kestrine::gallery
