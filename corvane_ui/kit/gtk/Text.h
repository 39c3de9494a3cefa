#pragma once
// CVText: the framework's text view — a text and a CVBoxStyle. It shows plain text styled by the
// style's text fields (unset values from the inherited default text style), a press control, an
// accessibility node and, when the style affects the box, a box around it.

#include "corvane_ui/kit/core/BoxStyle.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/View.h"

#include <memory>
#include <optional>
#include <string>

namespace cv::ui {

// The text style that texts below take their unset values from (RootHost puts the theme's
// bodyMedium at the root).
class DefaultTextStyleScope final : public InheritedScope<TextStyle> {
public:
    using InheritedScope::InheritedScope;
};

class CVText final : public StatelessView {
public:
    CVText(std::string text, std::optional<CVBoxStyle> style = std::nullopt, std::optional<ViewKey> key = std::nullopt);
    const std::string& text() const { return m_text; }
    const std::optional<CVBoxStyle>& style() const { return m_style; }
    // The same text with the given style in place of its own.
    std::shared_ptr<const CVText> withStyle(CVBoxStyle style) const;
    ViewRef build(ViewContext& context) const override;

private:
    std::string m_text;
    std::optional<CVBoxStyle> m_style;
};

} // namespace cv::ui
