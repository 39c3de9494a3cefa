#include "corvane_ui/navigation/studio/StudioSeams.h"

#include "corvane_ui/navigation/shortcuts/ShortcutScope.h"
#include "corvane_ui/navigation/studio/StudioRenderer.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace cv::ui {

namespace {

int& studioActivityCounter()
{
    static int count = 0;
    return count;
}

} // namespace

// The shell's slot for the studio shortcut layer is around the page content.
ViewRef studioPageShell(ViewRef content, const std::string&)
{
    return makeView<CVBox>(CVBox::Fields { .child = makeView<StudioShortcutLayer>(std::move(content)) });
}

ViewRef studioNotFoundPage(const std::string& location)
{
    return makeView<CVBox>(CVBox::Fields { .children = { makeView<LabelView>("Page not found", LabelStyle {}, ViewKey("cv-not-found")),
                                               makeView<LabelView>("Nothing is at " + location + ".") } });
}

void raiseStudioPageActivity() { ++studioActivityCounter(); }

void lowerStudioPageActivity()
{
    if (studioActivityCounter() > 0)
        --studioActivityCounter();
}

int studioPageActivityCount() { return studioActivityCounter(); }

ViewRef studioImageView(const Value&, BoxFit) { return makeView<CVBox>(CVBox::Fields {}); }

} // namespace cv::ui
