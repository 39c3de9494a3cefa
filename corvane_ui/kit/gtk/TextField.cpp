/*
 * Assembles an editable field from a label, an entry or text area, an optional reveal toggle and
 * an error or helper line, and builds the password variants on top of it. The text being edited
 * lives in the field's state: an edit lands there first and then goes to the caller's callback,
 * and a rebuild replaces it only when rebuiltFieldText returns a text. A press on the toggle
 * travels from the GTK signal through the state's change call into a new build, which works out
 * the obscured flag again. A password field either delegates to such a text field or, given a
 * builder, keeps just the revealed flag.
 */
#include "corvane_ui/kit/gtk/TextField.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

#include "corvane_ui/kit/core/StyledBox.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"

namespace cv::ui {

// CVRevealToggle ---------------------------------------------------------------------------------

namespace {

// A GTK toggle button whose state is dictated by the view: apply pushes the state in, onToggled
// carries presses out.
class ToggleNode final : public WidgetNode {
public:
    ToggleNode() : WidgetNode(gtk_toggle_button_new())
    {
        gtk_button_set_relief(GTK_BUTTON(widget()), GTK_RELIEF_NONE);
        m_handler = g_signal_connect(widget(), "toggled", G_CALLBACK(&ToggleNode::onToggled), this);
    }
    void apply(bool active, std::function<void(bool)> onChanged)
    {
        m_onChanged = std::move(onChanged);
        // Setting a different active state emits "toggled", so the handler is blocked meanwhile;
        // otherwise a rebuild from false to true would call onChanged(true) as if the user had
        // pressed the button.
        g_signal_handler_block(widget(), m_handler);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget()), active);
        g_signal_handler_unblock(widget(), m_handler);
        if (AtkObject* accessible = gtk_widget_get_accessible(widget()))
            atk_object_set_name(accessible, "Show password");
    }

private:
    static void onToggled(GtkToggleButton* button, gpointer data)
    {
        auto* self = static_cast<ToggleNode*>(data);
        bool active = gtk_toggle_button_get_active(button);
        // The callback is copied before the call: it can lead to a rebuild whose apply replaces
        // m_onChanged while the old function is still running. An empty callback is skipped.
        if (auto onChanged = self->m_onChanged)
            guardToolkitCallback("toggling the reveal", [&] { onChanged(active); });
    }
    std::function<void(bool)> m_onChanged;
    gulong m_handler = 0;
};

class ToggleView final : public RenderView {
public:
    ToggleView(bool active, std::function<void(bool)> onChanged, ViewRef icon, ViewKey key)
        : RenderView(std::move(key))
        , m_active(active)
        , m_onChanged(std::move(onChanged))
        , m_children { std::move(icon) }
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<ToggleNode>();
        node->apply(m_active, m_onChanged);
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { static_cast<ToggleNode&>(node).apply(m_active, m_onChanged); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    bool m_active;
    std::function<void(bool)> m_onChanged;
    std::vector<ViewRef> m_children;
};

// The counter has no lock, so calls have to stay on one thread.
std::uint64_t nextRevealSequence()
{
    static std::uint64_t sequence = 0;
    return ++sequence;
}

class RevealToggleState final : public ViewState<CVRevealToggle> {
public:
    ViewRef build(ViewContext&) override
    {
        // The number is drawn at the first build and kept in the state; drawing it at each build
        // would change the toggle's key with every rebuild.
        if (m_identifier.empty())
            m_identifier = "corvane:reveal|" + std::to_string(nextRevealSequence());
        bool revealed = view().revealed();
        // The icon shows what a press would do, not the present state: conceal while the text is
        // revealed, reveal while it is hidden.
        ViewRef icon = makeView<IconView>(revealed ? CVIcon::conceal : CVIcon::reveal, 20);
        return makeView<CVTooltip>("Show password", makeView<ToggleView>(revealed, view().onChanged(), std::move(icon), ViewKey(m_identifier)));
    }

private:
    std::string m_identifier;
};

} // namespace

CVRevealToggle::CVRevealToggle(bool revealed, std::function<void(bool)> onChanged, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_revealed(revealed)
    , m_onChanged(std::move(onChanged))
{
}

std::unique_ptr<ViewStateBase> CVRevealToggle::createState() const
{
    return std::make_unique<RevealToggleState>();
}

// CVTextField ------------------------------------------------------------------------------------

namespace {

class TextFieldState final : public ViewState<CVTextField> {
public:
    void initState() override
    {
        // From here on m_shown holds the text; build reads it instead of the view's text.
        m_shown = view().text();
        const auto& f = view().style().fields();
        // A labelled field announces itself only when it is obscured or starts empty: a plain
        // field that starts with "Ann" announces nothing.
        if (f.fieldLabel && (f.obscured || m_shown.empty()))
            announceAutofillHint(*f.fieldLabel);
    }
    void dispose() override
    {
        // The focus node goes first, then the text it edited.
        if (m_focus)
            m_focus->dispose();
        m_focus.reset();
        m_shown.clear();
    }
    void didUpdate(const View& previous) override
    {
        // The decision takes the new view's text, the previous view's text and what is shown now.
        // Without a result the shown text stays, typed changes included.
        if (auto text = rebuiltFieldText(view().text(), static_cast<const CVTextField&>(previous).text(), m_shown))
            m_shown = *text;
        // A field that stops being obscured forgets the reveal, so it starts hidden if it becomes
        // obscured again later.
        if (!view().style()->obscured)
            m_revealed = false;
    }

    ViewRef build(ViewContext& context) override
    {
        const auto& f = view().style().fields();
        const auto& scheme = themeOf(context).colorScheme;
        EntryProps props;
        // Taken from the state, so that a rebuild for another reason, such as a press on the eye,
        // does not undo what was typed.
        props.text = m_shown;
        props.placeholder = f.hintText.value_or("");
        props.obscured = f.obscured && !m_revealed;
        props.label = f.fieldLabel.value_or("");
        props.fontFamily = f.fontFamily.value_or("");
        props.description = f.semanticHint.value_or("");
        // Made at the first build and kept until dispose, so that later builds hand the same node
        // to the entry. It is given the label of that first build.
        if (!m_focus)
            m_focus = std::make_shared<FocusNode>(f.fieldLabel.value_or(""));
        props.focusNode = m_focus;
        // Copied into the closure because f refers to the current view's style, and a rebuild can
        // replace that view while the closure is still in use.
        auto onChanged = f.onChanged;
        props.onChanged = [this, onChanged](const std::string& text) {
            // Stored before the caller is told: if the callback causes a rebuild, that build
            // already finds the new text. Typing by itself does not go through change.
            m_shown = text;
            if (onChanged)
                onChanged(text);
        };
        const CVTextInput& textInput = view().input();
        // The obscured flag wins over the keyboard type: an obscured number field gets the
        // password purpose, not digits. The test ignores m_revealed, so revealing the text does
        // not loosen the hints.
        if (f.obscured) {
            // An input method must not learn the secret.
            props.inputPurpose = GTK_INPUT_PURPOSE_PASSWORD;
            props.inputHints = GtkInputHints(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI);
        } else if (textInput.keyboard == CVKeyboardType::emailAddress || textInput.keyboard == CVKeyboardType::number) {
            props.inputPurpose = textInput.keyboard == CVKeyboardType::number ? GTK_INPUT_PURPOSE_DIGITS : GTK_INPUT_PURPOSE_EMAIL;
            props.inputHints = GtkInputHints(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI);
        } else if (!textInput.autocorrect) {
            props.inputHints = GTK_INPUT_HINT_NO_SPELLCHECK;
        } else {
            props.inputHints = GtkInputHints(GTK_INPUT_HINT_SPELLCHECK | GTK_INPUT_HINT_WORD_COMPLETION);
        }
        // The hints are bit flags, so this one is added to those chosen above, for e-mail and
        // number fields too.
        if (textInput.capitalizeWords && !f.obscured)
            props.inputHints = GtkInputHints(props.inputHints | GTK_INPUT_HINT_UPPERCASE_WORDS);
        ViewRef input;
        // The submit callback is passed on only in the single-line branch below.
        if (f.multiline) {
            props.minLines = 3;
            // The frame and inner padding of a single-line entry (the stock stylesheet's "entry" rule:
            // a 1 px outline, corner radius 4, the surface fill), which GTK's text view does not draw.
            input = makeView<CVBox>(CVBox::Fields { .child = makeView<TextAreaView>(std::move(props)),
                .style = CVBoxStyle({ .padding = EdgeInsets { 8, 6, 8, 6 }, .borderRadius = CornerRadii::all(4),
                    .border = BoxBorder::all(BorderSide { scheme.outline, 1 }), .backgroundColor = scheme.surface }),
                .key = ViewKey("cv-text-area-frame") });
        } else {
            props.onSubmitted = f.onSubmitted;
            // A submit callback from the style comes first; the action next counts only when there
            // is none.
            if (!props.onSubmitted && view().input().action == CVKeyboardAction::next) {
                // Held weakly, so that this closure does not keep the node alive once dispose has
                // dropped it; lock then gives null and Enter does nothing.
                std::weak_ptr<FocusNode> focus = m_focus;
                props.onSubmitted = [focus](const std::string&) {
                    auto node = focus.lock();
                    // Emitted on the toplevel, so the focus moves along the whole window's tab
                    // order as the Tab key would move it.
                    if (GtkWidget* widget = node ? node->widget() : nullptr)
                        g_signal_emit_by_name(gtk_widget_get_toplevel(widget), "move-focus", GTK_DIR_TAB_FORWARD);
                };
            }
            input = makeView<EntryView>(std::move(props));
        }
        std::vector<ViewRef> children;
        if (f.fieldLabel)
            children.push_back(makeView<CVText>(*f.fieldLabel, CVBoxStyle({ .fontSize = 12.0, .fontWeight = 600 })));
        // The press flips the flag inside change, so a build follows. With an obscured style,
        // m_revealed going from false to true turns props.obscured from true && !false = true into
        // true && !true = false.
        if (f.obscured && f.revealControl == RevealControl::toggle)
            input = makeView<CVBox>(CVBox::Fields { .children = { makeView<CVFlexible>(input),
                                                        makeView<CVRevealToggle>(m_revealed, [this](bool revealed) { change([this, revealed] { m_revealed = revealed; }); }) },
                .layout = CVBoxLayout::row,
                .crossAlign = CVCrossAlign::center,
                .spacing = 4 });
        children.push_back(input);
        // The two lines carry different keys, so an error that replaces the helper text is not
        // matched with it as the same view.
        if (f.fieldError)
            children.push_back(makeView<CVText>(*f.fieldError, CVBoxStyle({ .color = scheme.error, .fontSize = 12.0 }), ViewKey("cv-field-error")));
        else if (f.helperText)
            children.push_back(makeView<CVText>(*f.helperText, CVBoxStyle({ .color = scheme.onSurfaceVariant, .fontSize = 12.0 }), ViewKey("cv-field-helper")));
        return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .spacing = 4 });
    }

private:
    std::string m_shown;
    bool m_revealed = false;
    std::shared_ptr<FocusNode> m_focus;
};

} // namespace

CVTextField::CVTextField(std::string text, CVBoxStyle style, std::optional<ViewKey> key, CVTextInput input)
    : StatefulView(std::move(key))
    , m_text(std::move(text))
    , m_style(std::move(style))
    , m_input(std::move(input))
{
}

std::unique_ptr<ViewStateBase> CVTextField::createState() const
{
    return std::make_unique<TextFieldState>();
}

// m_input keeps its defaults. Its autocorrect = true has no effect, since buildField makes the
// field obscured and that branch sets its own hints.
CVPasswordField::CVPasswordField(std::string text, CVBoxStyle style, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_text(std::move(text))
    , m_style(std::move(style))
{
}

// An empty label becomes no label at all, so the field adds no blank line above the entry. The key
// is copied from the form, while the text and callbacks are moved out of it.
CVPasswordField::CVPasswordField(Form form)
    : StatefulView(ViewKey(form.fieldKey))
    , m_text(std::move(form.text))
    , m_style(CVBoxStyle::Fields {
          .fieldLabel = form.label.empty() ? std::nullopt : std::optional<std::string>(form.label),
          .onSubmitted = std::move(form.onSubmitted),
          .fieldError = std::move(form.errorText),
          .onChanged = std::move(form.onChanged),
      })
    , m_input { .action = form.keyboardAction, .autocorrect = false, .autofillHints = std::move(form.autofillHints) }
{
}

// The builder must not be empty: PasswordFieldState tells the two forms apart by it and would
// otherwise fall back to buildField.
CVPasswordField::CVPasswordField(std::string label, Builder builder, std::optional<ViewKey> key)
    : StatefulView(std::move(key))
    , m_label(std::move(label))
    , m_builder(std::move(builder))
{
}

// Sets these three values over whatever the caller's style says. The inner field gets no key,
// because the key already sits on the password field around it.
ViewRef CVPasswordField::buildField() const
{
    return makeView<CVTextField>(m_text, m_style.copyWith({ .editable = true, .obscured = true, .revealControl = RevealControl::toggle }), std::nullopt, m_input);
}

namespace {

class PasswordFieldState final : public ViewState<CVPasswordField> {
public:
    void initState() override
    {
        // Just for the builder form; in the fixed form the inner text field announces its own
        // label, and doing it here as well would announce it twice.
        if (view().builder())
            announceAutofillHint(view().label());
    }
    ViewRef build(ViewContext& context) override
    {
        // The inner text field keeps a revealed flag of its own, so the one in this state plays no
        // part here.
        if (!view().builder())
            return view().buildField();
        ViewRef toggle = makeView<CVRevealToggle>(m_revealed, [this](bool revealed) { change([this, revealed] { m_revealed = revealed; }); });
        // Nothing here hides the text: the builder has to apply the obscured flag to the input it
        // makes.
        return view().builder()(context, !m_revealed, std::move(toggle));
    }

private:
    bool m_revealed = false;
};

} // namespace

std::unique_ptr<ViewStateBase> CVPasswordField::createState() const
{
    return std::make_unique<PasswordFieldState>();
}

} // namespace cv::ui
