#pragma once
// Shared pieces of the widget tests.

#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/core/View.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cv::ui::gui {

// A stateless view built by a function.
class Builder final : public StatelessView {
public:
    using Build = std::function<ViewRef(ViewContext&)>;
    explicit Builder(Build build, std::optional<ViewKey> key = std::nullopt) : StatelessView(std::move(key)), m_build(std::move(build)) { }
    ViewRef build(ViewContext& context) const override { return m_build(context); }

private:
    Build m_build;
};

// A plain label with a text key.
inline ViewRef label(const std::string& text, const std::string& key)
{
    return makeView<LabelView>(text, LabelStyle {}, ViewKey(key));
}

// Collects toolkit error reports for the life of the test.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = setToolkitErrorHook([this](const ToolkitErrorDetails& d) { errors.push_back(d.context + ": " + d.text()); });
    }
    void TearDown() override
    {
        tester.reset();
        setToolkitErrorHook(std::move(m_previous));
    }
    ViewTester& t() { return *tester; }

    std::unique_ptr<ViewTester> tester = std::make_unique<ViewTester>(Size { 400, 300 });
    std::vector<std::string> errors;

private:
    ToolkitErrorHook m_previous;
};

// The colour of one pixel of an ARGB32 surface, as 0xAARRGGBB.
inline std::uint32_t pixelAt(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
}

} // namespace cv::ui::gui
