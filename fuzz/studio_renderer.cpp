// The studio renderer: a page document (or a bare node) is parsed, or refused with a FormatError, and
// then rendered for every breakpoint without an exception (a type error fails only its subtree).
// Its JSON reads back as the same page. Run with libFuzzer's -timeout: each input is bounded in time.

#include "fuzz/FuzzCheck.h"

#include "corvane_ui/navigation/studio/StudioPages.h"
#include "corvane_ui/navigation/studio/StudioRenderer.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

namespace {

using namespace cv::ui;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;

void checkLength(const std::optional<double>& length, const char* what)
{
    if (length)
        check(std::isfinite(*length) && *length >= 0 && *length <= 100000, what, std::to_string(*length));
}

void checkStyle(const std::optional<CVBoxStyle>& style)
{
    if (!style)
        return;
    checkLength((*style)->width, "a rendered width is a length within the limit");
    checkLength((*style)->height, "a rendered height is a length within the limit");
    if ((*style)->opacity)
        check(std::isfinite(*(*style)->opacity), "a rendered opacity is a number");
}

// Every view of the tree, with its count bounded by the document's size.
void walk(const View& view, std::size_t& count)
{
    ++count;
    if (auto* box = dynamic_cast<const CVBox*>(&view)) {
        checkStyle(box->fields().style);
        check(std::isfinite(box->fields().spacing), "a rendered spacing is a number");
    } else if (auto* text = dynamic_cast<const CVText*>(&view)) {
        checkStyle(text->style());
    }
    view.visitChildViews([&](const View& child) { walk(child, count); });
}

void render(const StudioNode& root, std::size_t inputSize)
{
    for (auto breakpoint : { CVBreakpoint::mobile, CVBreakpoint::tablet, CVBreakpoint::desktop, CVBreakpoint::wide }) {
        ViewRef view;
        try {
            view = renderComponent(root, breakpoint);
        } catch (const std::exception& error) {
            fail("a parsed node renders without an exception", error.what());
        }
        check(view != nullptr, "a node renders a view");
        std::size_t count = 0;
        walk(*view, count);
        // A node renders a handful of views (styles, a placeholder, a button's layers); a document of n
        // bytes holds at most n / 10 nodes.
        check(count <= 64 + inputSize * 2, "a render's view tree grows with its document", std::to_string(count));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    cv::Value json;
    try {
        json = cv::parseValue(text);
    } catch (const cv::FormatError&) {
        return 0;
    }
    bool isPage = json.is_object() && json.contains("root");
    std::optional<StudioPage> page;
    std::optional<StudioNode> node;
    try {
        if (isPage)
            page = parseStudioPage(json);
        else
            node = parseStudioNode(json);
    } catch (const cv::FormatError&) {
        return 0;
    } catch (const std::exception& error) {
        fail("a studio document that cannot be read fails with a FormatError", std::string(error.what()) + "\n  " + shown(text));
    }
    try {
        if (page) {
            render(page->root, size);
            cv::Value written = studioPageToJson(*page);
            check(studioPageToJson(parseStudioPage(written)) == written, "a page's JSON reads back as the same page", cv::dumpValue(written));
        } else {
            render(*node, size);
            cv::Value written = studioNodeToJson(*node);
            check(studioNodeToJson(parseStudioNode(written)) == written, "a node's JSON reads back as the same node", cv::dumpValue(written));
        }
    } catch (const std::exception& error) {
        fail("a parsed studio document renders and writes without an exception", std::string(error.what()) + "\n  " + shown(text));
    }
    return 0;
}
