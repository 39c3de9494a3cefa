#pragma once
// Demo views of the kit's primitives, for cv-ui-demo and the widget tests.

#include "corvane_ui/kit/core/View.h"

typedef struct _GtkWidget GtkWidget;

#include <functional>
#include <string>
#include <vector>

namespace cv::ui {

// The names cv-ui-demo accepts: "primitives" (every primitive once), "a11y" (a level-2 heading
// "Status" keyed "status-heading" and a button "Connect" keyed "connect"), "layouts" (the nine box
// layouts with numbered tiles), "three-pane" (a three-pane box of a red, a green and a blue tile)
// "controls" (buttons keyed "demo-First", "demo-Second" and "demo-Third" in a row), "gradient-card"
// (a 200 × 200 card, radius 40, red to blue from top to bottom, centred) and "box-gallery" (the
// box style's painting, effects and text overflow modes).
std::vector<std::string> demoViewNames();
// The demo view of that name, or nullptr.
ViewRef demoView(const std::string& name);

// Other libraries add their demo views: the names, and a maker answering nullptr for other names.
// The tool calls each library's registration at start (no library links upward for it).
void registerDemoViews(std::vector<std::string> names, std::function<ViewRef(const std::string&)> make);

// Draws the window as it is laid out now into a PNG file; false when the file cannot be written.
bool writeWindowPng(GtkWidget* window, const std::string& path);

} // namespace cv::ui
