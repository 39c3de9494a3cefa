/*
 * Hands each studio call on to the page shell or the page states and keeps nothing itself, so the
 * activity count read here is the one those functions hold.
 */
#include "corvane_ui/navigation/studio/StudioSeams.h"

#include "corvane_ui/navigation/core/PageStates.h"
#include "corvane_ui/navigation/gtk/PageShell.h"
#include "corvane_ui/navigation/gtk/PageStates.h"

namespace cv::ui {

// The title is accepted but not used; the shell gets the content alone.
ViewRef studioPageShell(ViewRef content, const std::string&) { return makeView<CVPageShell>(std::move(content)); }

ViewRef studioNotFoundPage(const std::string& location) { return notFoundPage(location); }

void raiseStudioPageActivity() { raisePageActivity(); }

void lowerStudioPageActivity() { lowerPageActivity(); }

int studioPageActivityCount() { return pageActivityCount(); }

} // namespace cv::ui
