#pragma once
// What cv-ui-demo shows for a studio page document: the document as the catch-all studio route
// shows it (the studio page host inside a page shell).

#include "corvane_ui/kit/core/View.h"

#include <string>

namespace cv::ui {

// Parses the document (a FormatError when it does not parse as a studio page), makes it the only
// generated page and answers the host for its route.
ViewRef studioDocumentDemoView(const std::string& documentText);

} // namespace cv::ui

namespace cv::ui {

// "shortcut-help": a page shell holding a shortcut scope with ctrl+k "Search" and mod+shift+p
// "Open profiles" on a navigator of its own, with the help dialog open.
ViewRef shortcutHelpDemoView();

} // namespace cv::ui
