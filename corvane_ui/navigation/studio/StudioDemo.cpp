#include "corvane_ui/navigation/studio/StudioDemo.h"

#include "corvane_ui/navigation/studio/StudioPageHost.h"

#include "corvane_core/support/Errors.h"

namespace cv::ui {

ViewRef studioDocumentDemoView(const std::string& documentText)
{
    Value json = parseValue(documentText);
    if (!json.is_object())
        throw FormatError("A studio page document is a JSON object.");
    StudioPage page = parseStudioPage(json);
    loadGeneratedStudioPages({ documentText });
    return makeView<CVStudioPageHost>(page.route, nullptr, true, ViewKey("cv-studio-page-host"));
}

} // namespace cv::ui
