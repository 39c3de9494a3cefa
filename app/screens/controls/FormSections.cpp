// Pages, section lists and sections of the form renderer.

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/SnackMessages.h"

#include "app/model/Localization.h"
#include "app/model/StateSlots.h"

#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <glib.h>

#include <map>
#include <set>

namespace kestrine {

using namespace cv::ui;

namespace forms {

// ClampedColumn: a GtkBin that gives its child min(width, max) and centres it ------------------

namespace {

// Builds pages, section lists and sections, and decides what a page's back button does. A page
// model becomes a frame around a centred column; the centring is done by a small GtkBin subclass,
// whose width limit sits in this record attached to the widget. Sections become a title, a card of
// divided rows and a footer, and an editable list adds a remove button and a swipe per item and an
// add row that later moves the focus into the new item. Callbacks that run after a build hold raw
// context pointers with a lifetime token, and have to check the token first.
struct ClampData {
    double maxWidth = 720;
};

// Returns null for a widget that has no record attached. The name string must match the one used
// in createRenderNode, as it is the only link between the two.
ClampData* clampDataOf(GtkWidget* widget) { return static_cast<ClampData*>(g_object_get_data(G_OBJECT(widget), "cv-form-clamp")); }

} // namespace

} // namespace forms
} // namespace kestrine

// The widget type is declared at global scope because G_DEFINE_TYPE generates and refers to plain
// functions named after its prefix. Inside the namespaces its declarations of the init functions
// would not match the definitions below.
G_BEGIN_DECLS
struct KestrineFormClamp {
    // Must stay the first member: GObject casts between the instance and its parent type rely on
    // both starting at the same address.
    GtkBin parent;
};
struct KestrineFormClampClass {
    // First for the same reason as in the instance struct; the class casts depend on it.
    GtkBinClass parentClass;
};
GType kestrine_form_clamp_get_type(void);
// Declares the static class_init and init functions defined further down, and registers the type
// on the first call of the get_type function.
G_DEFINE_TYPE(KestrineFormClamp, kestrine_form_clamp, GTK_TYPE_BIN)
G_END_DECLS

namespace {

// The fallback covers a size request that arrives before the record is attached, and equals the
// record's own default.
double clampMax(GtkWidget* widget)
{
    auto* data = kestrine::forms::clampDataOf(widget);
    return data ? data->maxWidth : 720;
}

// Asks for at least the clamp width as natural size, so a parent that honours natural sizes offers
// enough room: a child with a natural width of 300 reports 720. The minimum stays the child's, so
// the window can still become narrow.
void formClampPreferredWidth(GtkWidget* widget, gint* minimum, gint* natural)
{
    *minimum = *natural = 0;
    // With no child or a hidden one both sizes stay 0.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && gtk_widget_get_visible(child)) {
        gtk_widget_get_preferred_width(child, minimum, natural);
        *natural = std::max(*natural, int(clampMax(widget)));
    }
}

// Measures the child at the width it will really be given. At 1000 available and a limit of 720
// the height is asked for 720; asking for 1000 would miss the extra lines of text that wraps at
// 720.
void formClampPreferredHeightForWidth(GtkWidget* widget, gint width, gint* minimum, gint* natural)
{
    *minimum = *natural = 0;
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && gtk_widget_get_visible(child))
        gtk_widget_get_preferred_height_for_width(child, std::min(width, int(clampMax(widget))), minimum, natural);
}

// For a caller that names no width, the natural width is worked out first and its height is then
// taken, so both requests follow the same clamp.
void formClampPreferredHeight(GtkWidget* widget, gint* minimum, gint* natural)
{
    gint width = 0, ignored = 0;
    formClampPreferredWidth(widget, &ignored, &width);
    formClampPreferredHeightForWidth(widget, width, minimum, natural);
}

// Makes GTK settle the width first and ask for the height that fits it, which wrapped text needs.
GtkSizeRequestMode formClampRequestMode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

// Gives the child the clamped width at full height and centres it. The limit applied here has to
// agree with the one in the height request, or the child gets a height meant for another width.
void formClampSizeAllocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (!child || !gtk_widget_get_visible(child))
        return;
    int minimum = 0, natural = 0;
    // GTK expects a widget's size to be requested before it is allocated, and the minimum is
    // needed for the next step.
    gtk_widget_get_preferred_width(child, &minimum, &natural);
    // The child's minimum wins over the limit. With a limit of 720 and a minimum of 200, 1000
    // available gives 720 and 600 gives 600; with a minimum of 800 the child gets 800 of the 1000.
    int width = std::max(minimum, std::min(allocation->width, int(clampMax(widget))));
    GtkAllocation inner = *allocation;
    inner.width = width;
    // Half the spare width goes to the left: 1000 - 720 leaves an offset of 140. When the child's
    // minimum exceeds the room the offset is held at 0, so the overflow falls on the right and the
    // left edge stays in view.
    inner.x = allocation->x + std::max(0, (allocation->width - width) / 2);
    gtk_widget_size_allocate(child, &inner);
}

} // namespace

// Replaces the size methods that depend on the clamp; the remaining behaviour is GtkBin's. A
// change to one of these usually needs the same change in the others.
static void kestrine_form_clamp_class_init(KestrineFormClampClass* klass)
{
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = formClampPreferredWidth;
    widget->get_preferred_height = formClampPreferredHeight;
    widget->get_preferred_height_for_width = formClampPreferredHeightForWidth;
    widget->get_request_mode = formClampRequestMode;
    widget->size_allocate = formClampSizeAllocate;
}

// Without a window of its own the widget shares its parent's, so child positions are in the
// parent's coordinates. That is why the allocation adds the widget's own x to the offset.
static void kestrine_form_clamp_init(KestrineFormClamp* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

namespace kestrine {
namespace forms {

ClampedColumn::ClampedColumn(ViewRef child, double maxWidth, std::optional<ViewKey> key)
    : RenderView(std::move(key))
    , m_children { std::move(child) }
    , m_maxWidth(maxWidth)
{
}

std::unique_ptr<RenderNode> ClampedColumn::createRenderNode(RenderHost&) const
{
    GtkWidget* widget = GTK_WIDGET(g_object_new(kestrine_form_clamp_get_type(), nullptr));
    // The widget owns the record: the destroy callback deletes it when the widget is finalized or
    // the data is replaced.
    g_object_set_data_full(G_OBJECT(widget), "cv-form-clamp", new ClampData { m_maxWidth }, [](gpointer data) { delete static_cast<ClampData*>(data); });
    return std::make_unique<WidgetNode>(widget);
}

void ClampedColumn::updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const
{
    GtkWidget* widget = WidgetNode::of(node).widget();
    // Only a changed limit asks for a new layout, so the frequent rebuilds while typing do not
    // trigger one from here. The record is changed in place, and the size methods read it on the
    // next request.
    if (ClampData* data = clampDataOf(widget); data && data->maxWidth != m_maxWidth) {
        data->maxWidth = m_maxWidth;
        gtk_widget_queue_resize(widget);
    }
}

namespace {

// Works on UTF-8 text rather than on single bytes, and the result can be longer than the input: a
// German sharp s becomes "SS". GLib allocates the string, so it is copied before it is freed.
std::string upperCased(const std::string& text)
{
    gchar* upper = g_utf8_strup(text.c_str(), -1);
    std::string result = upper ? upper : text;
    g_free(upper);
    return result;
}

LabelStyle smallSecondary(Color color)
{
    LabelStyle style;
    style.color = color;
    style.fontSize = 12;
    return style;
}

// The title, the card of rows with dividers, and the footer.
class SectionFrame final : public StatelessView {
public:
    SectionFrame(std::optional<std::string> title, std::vector<ViewRef> rows, std::optional<std::string> footer, std::optional<ViewKey> key)
        : StatelessView(std::move(key))
        , m_title(std::move(title))
        , m_rows(std::move(rows))
        , m_footer(std::move(footer))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& scheme = themeOf(context).colorScheme;
        Color secondary = secondaryTextColor(context);
        std::vector<ViewRef> children;
        // Title, card and footer are each left out when absent, and have fixed keys. When a title
        // or footer appears or goes, the card can still be matched by its key although its
        // position changed, so the fields in it keep their widgets.
        if (m_title)
            children.push_back(makeView<CVText>(upperCased(*m_title),
                CVBoxStyle({ .padding = EdgeInsets { 16, 0, 16, 6 }, .color = secondary, .fontSize = 12, .letterSpacing = 0.3, .headingLevel = 2 }),
                ViewKey("form-section/title")));
        if (!m_rows.empty()) {
            std::vector<ViewRef> rows;
            // Dividers stand only between rows: three rows give row, divider 1, row, divider 2,
            // row. A single row has none.
            for (std::size_t i = 0; i < m_rows.size(); ++i) {
                if (i > 0)
                    rows.push_back(rowDivider(i));
                rows.push_back(m_rows[i]);
            }
            // Clipping cuts the rows to the rounded corners; item rows of editable lists paint a
            // background of their own, which would otherwise cover them.
            children.push_back(makeView<CVBox>(CVBox::Fields {
                .children = std::move(rows),
                .style = CVBoxStyle({ .borderRadius = CornerRadii::all(10), .backgroundColor = scheme.surface, .clip = true }),
                .spacing = 0,
                .key = ViewKey("form-card"),
            }));
        }
        if (m_footer) {
            children.push_back(makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(*m_footer, smallSecondary(secondary)),
                .style = CVBoxStyle({ .padding = EdgeInsets { 16, 6, 16, 0 } }),
                .key = ViewKey("form-section/footer") }));
        }
        return makeView<CVBox>(CVBox::Fields { .children = std::move(children), .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 12 } }),
            .spacing = 0 });
    }

private:
    std::optional<std::string> m_title;
    std::vector<ViewRef> m_rows;
    std::optional<std::string> m_footer;
};

// The view with the description put on every control of it that has none of its own.
FormView describedView(FormView view, const std::string& description)
{
    std::visit(
        [&description](auto& content) {
            // Decided at compile time for each model type, so a type without a description member
            // passes through unchanged and a new type that has one is included without an edit
            // here.
            if constexpr (requires { content.description; }) {
                // A description the model already carries is kept. This matters when a view is
                // described twice, first by its list and then by its section.
                if (!content.description)
                    content.description = description;
            }
            // An inline row is a container, so its items are described one by one; the call
            // recurses in case an item is itself an inline row.
            if constexpr (std::is_same_v<std::decay_t<decltype(content)>, InlineRow>)
                for (auto& item : content.items)
                    item = describedView(std::move(item), description);
        },
        view.content);
    return view;
}

// One item row of an editable list: built in its own context, so the item builder's state slots
// belong to the row. Its controls are described by the list's title and the item's place ("Through
// the tunnel, 2 of 3"): every item has a Delete button, and its field is named after the list.
class EditableListRow final : public StatelessView {
public:
    // Holds a copy of the whole section, since both the item builder and the total count are
    // needed when the row is built.
    EditableListRow(EditableListSection section, std::size_t index)
        : m_section(std::move(section))
        , m_index(index)
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        auto onRemove = m_section.onRemove;
        std::size_t index = m_index;
        std::function<void()> remove;
        // The index is fixed at build time and refers to the list as it was then; after a removal
        // the list has to be rebuilt before the next index is right. With no callback the remove
        // button is shown disabled.
        if (onRemove)
            remove = [onRemove, index] { onRemove(index); };
        // The index counts from 0 and the spoken place from 1, so index 1 of three items is
        // announced as 2 of 3.
        std::string place = m_section.title + ", "
            + localize("global.descriptions.n_of_total", { std::to_string(index + 1), std::to_string(m_section.itemKeys.size()) });
        auto button = iconActionView(IconAction { std::string(kRemoveCircleIcon), localize("global.actions.delete"), remove, kFormRed, 24, place });
        // The builder gets this row's context and not the section's. Without a builder an empty
        // box takes the item's place, so the remove button stays where it is.
        ViewRef item = m_section.itemBuilder ? formView(describedView(m_section.itemBuilder(context, index), place)) : makeView<CVBox>(CVBox::Fields {});
        return makeView<CVBox>(CVBox::Fields {
            .children = { button, makeView<CVFlexible>(item) },
            .style = CVBoxStyle({ .padding = EdgeInsets { 4, 2, 16, 2 }, .backgroundColor = themeOf(context).colorScheme.surface,
                .minSize = Size { 0, 44 } }),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 0,
        });
    }

private:
    EditableListSection m_section;
    std::size_t m_index;
};

ViewRef formSectionView(const FormSection& section)
{
    std::vector<ViewRef> rows;
    rows.reserve(section.rows.size());
    for (const auto& row : section.rows)
        rows.push_back(formView(row));
    std::optional<ViewKey> key;
    if (section.key)
        key = ViewKey(*section.key);
    return makeView<SectionFrame>(section.title, std::move(rows), section.footer, std::move(key));
}

// The context of the nearest enclosing view whose key is `key`, else nullptr.
ViewContext* enclosingKeyed(ViewContext& context, const ViewKey& key)
{
    // Starts with the context itself and walks up, so the innermost match wins when keys repeat.
    for (ViewContext* at = &context; at; at = at->parentContext())
        if (at->view().key() == key)
            return at;
    return nullptr;
}

void collectItemRows(ViewContext& context, std::vector<ViewContext*>& rows)
{
    // Stops at an item row without looking inside it, so a list nested in an item does not add to
    // the count of the outer one.
    if (dynamic_cast<const EditableListRow*>(&context.view())) {
        rows.push_back(&context);
        return;
    }
    context.visitChildren([&rows](ViewContext& child) { collectItemRows(child, rows); });
}

// After an add, once the section shows more item rows than before, the last one (the added item)
// takes the focus; a few frames are waited for, since the list may rebuild a frame later.
void focusAddedItem(ViewContext* section, LifetimeToken alive, std::size_t before, int framesLeft)
{
    // The token is tested before the section is touched. The first call gets 3 and each retry one
    // less, so the tree is searched after at most three frames and the attempt then ends silently.
    if (alive.expired() || framesLeft <= 0)
        return;
    std::vector<ViewContext*> rows;
    collectItemRows(*section, rows);
    // The count from before the add is the reference. If the add produced no new item, the count
    // never passes it and the focus stays where it was.
    if (rows.size() > before) {
        focusFirstTextField(*rows.back());
        return;
    }
    // Runs the same check after the next frame, again with the token, since the section may be
    // gone by then.
    section->afterFrame([section, alive, before, framesLeft] { focusAddedItem(section, alive, before, framesLeft - 1); });
}

// The add row of a list, described by the list's title (a page may hold several lists). Adding puts
// the focus into the new item's field, so what is typed next goes there.
class AddRowView final : public StatelessView {
public:
    AddRowView(std::string label, FormAction onAdd, std::string key, std::string list, std::optional<ViewKey> section, std::size_t items)
        : m_label(std::move(label))
        , m_onAdd(std::move(onAdd))
        , m_key(std::move(key))
        , m_list(std::move(list))
        , m_section(std::move(section))
        , m_items(items)
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        // Passed on as an explicit icon colour, which takes precedence over the choice
        // ValueRowView would make by itself.
        Color icon = m_onAdd ? formColor(kFormGreen) : disabledColor(themeOf(context).colorScheme);
        std::optional<std::string> description;
        if (!m_list.empty())
            description = m_list;
        FormAction onTap;
        if (m_onAdd) {
            // Looked up while building. A list without a key has no section to find, and adding
            // then works without moving the focus.
            ViewContext* section = m_section ? enclosingKeyed(context, *m_section) : nullptr;
            // The token belongs to the section, not to this row, because it is the section's
            // pointer that is used frames later.
            LifetimeToken alive = section ? section->lifetime() : LifetimeToken {};
            onTap = [add = m_onAdd, section, alive, items = m_items] {
                // The add comes first and may rebuild or remove the section, so the token is
                // checked only afterwards. The search waits for a frame because the new row is not
                // in the tree yet.
                add();
                if (section && !alive.expired())
                    section->afterFrame([section, alive, items] { focusAddedItem(section, alive, items, 3); });
            };
        }
        return valueRowView(
            ValueRow { .key = m_key, .label = m_label, .leadingIcon = std::string(kAddCircleIcon), .onTap = onTap, .description = description }, icon);
    }

private:
    std::string m_label;
    FormAction m_onAdd;
    std::string m_key;
    std::string m_list;
    std::optional<ViewKey> m_section;
    std::size_t m_items;
};

// Each item row is wrapped for swiping and the add row follows last. Swipe and remove button get
// separate callbacks that both end in onRemove with the same index.
ViewRef editableListSectionView(const EditableListSection& section)
{
    std::vector<ViewRef> rows;
    for (std::size_t i = 0; i < section.itemKeys.size(); ++i) {
        // Uses the item's stable key instead of its position: with the keys 4, 7 and 9, removing
        // the first leaves 7 and 9 under their old view keys, so their fields keep text and caret.
        std::string key = section.title + "/item/" + std::to_string(section.itemKeys[i]);
        auto onRemove = section.onRemove;
        std::function<void()> remove;
        if (onRemove)
            remove = [onRemove, i] { onRemove(i); };
        rows.push_back(makeView<SwipeToRemove>(makeView<EditableListRow>(section, i), remove, ViewKey(key)));
    }
    std::optional<ViewKey> key;
    // An empty key means the section has none, and the add row then receives nullopt as well.
    if (!section.key.empty())
        key = ViewKey(section.key);
    // Receives a copy of the section key, and must be built before the key is moved into the frame
    // below. The item count given here is what focusAddedItem later compares against.
    rows.push_back(makeView<AddRowView>(section.addLabel, section.onAdd, section.key + "/add", section.title, key, section.itemKeys.size()));
    return makeView<SectionFrame>(std::optional<std::string>(section.title), std::move(rows), section.footer, std::move(key));
}

// AppPage ------------------------------------------------------------------------------------

// Whether the page holding the context has a page below it to pop to.
bool pageCanPop(ViewContext& context)
{
    // Judges by the page's own place in the stack and not by whether the router can pop. A bottom
    // page covered by another one thus gets no pop button, although the router could pop the page
    // on top.
    CVRouter* router = navigatorOf(context);
    if (!router)
        return false;
    std::string page = pageKeyOf(context);
    const auto& pages = router->pages();
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].page.key == page)
            return i > 0;
    // Reached when the page's key is not in the router's list; the router's own answer is then the
    // best there is.
    return router->canPop();
}

// A route that takes any path (a pattern with a "*" segment or an expression) stands for no page of
// its own.
bool catchesAnyPath(const std::string& pattern)
{
    return pattern.find('*') != std::string::npos || pattern.find('(') != std::string::npos;
}

// The location a page leads back to when it is the only page of its stack: the nearest path above
// its own that a real route of the router takes ("/settings/about" → "/settings"); none on "/".
std::optional<std::string> parentRouteLocation(ViewContext& context)
{
    CVRouter* router = navigatorOf(context);
    // When there is something to pop, the pop button is used and no parent location is needed.
    if (!router || router->canPop())
        return std::nullopt;
    const auto& pages = router->pages();
    std::string page = pageKeyOf(context);
    // The emptiness test must come first, since front() of an empty list is undefined. A context
    // outside the bottom page gets no location.
    if (pages.empty() || pages.front().page.key != page)
        return std::nullopt;
    std::string path = pages.front().state.location.path();
    while (path.size() > 1) {
        // Starting at the second last character skips a trailing slash: "/a/b/" becomes "/a", just
        // as "/a/b" does. A slash at position 0 gives "/". The loop condition guarantees at least
        // two characters, so the subtraction cannot wrap, and each round shortens the path until
        // the loop ends.
        std::size_t slash = path.find_last_of('/', path.size() - 2);
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        // The first route that matches decides. If it is a catch-all, the path has no page of its
        // own, so the search leaves this inner loop and goes on one level up.
        for (const Route& route : router->routes()) {
            if (!matchRouterPattern(route.path, path))
                continue;
            if (!catchesAnyPath(route.path))
                return path;
            break;
        }
    }
    return std::nullopt;
}

// The key tells the popping button from the one that goes to a location, so a switch between the
// two is not taken for the same control.
ViewRef backButton(std::function<void()> action, std::string key)
{
    auto icon = makeView<IconView>(CVIcon::back, 24);
    auto box = makeView<CVBox>(CVBox::Fields { .child = icon, .style = CVBoxStyle({ .centered = true, .minSize = Size { 48, 48 } }) });
    return makeView<CVTooltip>("Back", makeView<TapRegion>(TapRegionFields { .action = std::move(action), .child = box, .label = "Back" }, ViewKey(std::move(key))));
}

class AppPageView final : public StatelessView {
public:
    AppPageView(std::string title, ViewRef body, std::vector<IconAction> actions, std::vector<ViewRef> extraActions = {})
        : m_title(std::move(title))
        , m_body(std::move(body))
        , m_actions(std::move(actions))
        , m_extraActions(std::move(extraActions))
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        // Resolved with this view's context, so an enclosing back scope is found from here; the
        // result is null when the page leads nowhere back.
        ViewRef leading = pageLeadingControl(context);
        std::vector<ViewRef> actions;
        for (const auto& action : m_actions)
            actions.push_back(iconActionView(action));
        for (const auto& action : m_extraActions)
            actions.push_back(action);
        // A body whose root changes type (a loading view, then the content) sits in one box that
        // stays, so the frame's scroll view never swaps its only child.
        auto body = makeView<CVBox>(CVBox::Fields { .children = { m_body }, .spacing = 0 });
        return makeView<AppPageFrame>(m_title, body, std::move(leading), std::move(actions));
    }

private:
    std::string m_title;
    ViewRef m_body;
    std::vector<IconAction> m_actions;
    std::vector<ViewRef> m_extraActions;
};

// TextPage -----------------------------------------------------------------------------------

class ReadOnlyTextPage final : public StatelessView {
public:
    ReadOnlyTextPage(std::string title, std::string text) : m_title(std::move(title)), m_text(std::move(text)) { }
    ViewRef build(ViewContext& context) const override
    {
        ViewContext* self = &context;
        // Guards the raw context pointer in the copy callback, which may be pressed after the page
        // has gone.
        std::weak_ptr<const void> alive = context.lifetime();
        std::string text = m_text;
        IconAction copy { std::string(kCopyIcon), "Copy",
            [self, alive, text] {
                if (!alive.expired())
                    cv::spawn(copyAndNotify(*self, text));
            },
            std::nullopt, 24 };
        LabelStyle style;
        style.fontFamily = "monospace";
        style.lineHeight = 1.4;
        style.selectable = true;
        style.color = themeOf(context).colorScheme.onSurface;
        auto textView = makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(m_text, style, ViewKey("text-page/text")),
            .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }) });
        // A section with one row and no title or footer comes out as just the card, without
        // dividers.
        auto section = makeView<SectionFrame>(std::nullopt, std::vector<ViewRef> { textView }, std::nullopt, std::nullopt);
        auto body = makeView<ClampedColumn>(makeView<CVBox>(CVBox::Fields { .children = { section }, .style = CVBoxStyle({ .padding = EdgeInsets { 0, 8, 0, 8 } }),
                                                .spacing = 0 }),
            720);
        return makeView<AppPageView>(m_title, body, std::vector<IconAction> { copy });
    }

private:
    std::string m_title;
    std::string m_text;
};

// The text is edited in place and the message of the validator is shown above it. pageView picks
// this page only when the model has an onChanged, which the edit callback relies on.
class EditableTextPage final : public StatelessView {
public:
    explicit EditableTextPage(TextPage page) : m_page(std::move(page)) { }
    ViewRef build(ViewContext& context) const override
    {
        const TextPage& page = m_page;
        std::optional<std::string> initial;
        // The starting text is validated too, so a page opened with an invalid text shows its
        // message before the first edit.
        if (page.validate)
            initial = page.validate(page.text);
        // The message is kept in a slot of this context because the view is immutable; edit writes
        // it and the build reads it back through watchProvider.
        StateSlot<std::optional<std::string>> message = stateSlot<std::optional<std::string>>(context, initial);
        std::optional<std::string> shown = watchProvider(message);
        auto onChanged = page.onChanged;
        auto validate = page.validate;
        auto edit = [onChanged, validate, message](const std::string& text) {
            // The model gets the text before it is validated, so invalid text reaches it as well;
            // the validator only decides the message.
            onChanged(text);
            if (validate)
                message.setValue(validate(text));
        };
        std::vector<ViewRef> children;
        // The message comes before the field, which moves the field from first to second child.
        // The keys on both let the field be recognised at its new place, so it keeps focus and
        // caret when a message appears while typing.
        if (shown)
            children.push_back(makeView<LabelView>(*shown, LabelStyle { .fontSize = 12, .color = formColor(kFormRed) }, ViewKey("text-page/error")));
        CVBoxStyle field = editableTextStyle(CVBoxStyle({ .fontFamily = std::string("monospace") }), edit,
            EditableTextOptions { .label = page.title, .multiline = true });
        children.push_back(makeView<CVText>(page.text, field, ViewKey("text-page/field")));
        auto column = makeView<CVBox>(CVBox::Fields { .children = std::move(children), .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }), .spacing = 8 });
        return makeView<AppPageView>(page.title, makeView<ClampedColumn>(column, 720), std::vector<IconAction> {});
    }

private:
    TextPage m_page;
};

} // namespace

} // namespace forms

ViewRef sectionView(SectionView section)
{
    using namespace forms;
    if (const auto* form = std::get_if<FormSection>(&section))
        return formSectionView(*form);
    // Relies on the variant having only these two kinds; with a third one std::get would throw
    // here.
    return editableListSectionView(std::get<EditableListSection>(section));
}

ViewRef sectionColumn(std::vector<ViewRef> sections, double maxWidth)
{
    auto column = makeView<CVBox>(CVBox::Fields { .children = std::move(sections), .style = CVBoxStyle({ .padding = EdgeInsets { 0, 8, 0, 8 } }),
        .spacing = 0 });
    // The fixed key keeps the column matched across rebuilds, and with it the sections inside.
    return makeView<forms::ClampedColumn>(column, maxWidth, ViewKey("section-list"));
}

ViewRef pageLeadingControl(ViewContext& context)
{
    using namespace forms;
    ViewRef leading;
    const BackLocationScope* scope = context.lookup<BackLocationScope>();
    bool canPop = pageCanPop(context);
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    std::optional<std::string> back;
    // A pop takes precedence even inside a back scope. Only a page that cannot pop gets a
    // location, from the scope first and from the route table second.
    if (!canPop)
        back = scope ? std::optional<std::string>(scope->value()) : parentRouteLocation(context);
    if (back) {
        std::string location = *back;
        leading = backButton(
            [self, alive, location] {
                if (alive.expired())
                    return;
                // The router is looked up when the button is pressed and not when it was built;
                // without one the app-wide navigation is used.
                if (CVRouter* router = navigatorOf(*self))
                    router->go(location);
                else
                    navigateTo(CVLocation(location));
            },
            "app-bar/back-to-location");
    } else if (canPop) {
        leading = backButton(
            [self, alive] {
                if (!alive.expired())
                    popNavigator(*self);
            },
            "app-bar/back");
    }
    // Still null when the page cannot pop and no location was found, which leaves the bar without
    // a leading control.
    return leading;
}

ViewRef appPageView(std::string title, ViewRef body, std::vector<IconAction> actions, std::vector<ViewRef> extraActions)
{
    return makeView<forms::AppPageView>(std::move(title), std::move(body), std::move(actions), std::move(extraActions));
}

ViewRef formSectionView(std::optional<std::string> title, std::vector<ViewRef> rows, std::optional<std::string> footer, std::optional<std::string> key)
{
    std::optional<ViewKey> viewKey;
    if (key)
        viewKey = ViewKey(*key);
    return makeView<forms::SectionFrame>(std::move(title), std::move(rows), std::move(footer), std::move(viewKey));
}

namespace {

// The label of a row that a reader meets as a control, none for the other kinds.
std::optional<std::string> controlLabelOf(const FormView& view)
{
    // Chosen at compile time for each model type; switch rows and the other types not named here
    // give nullopt and are neither counted nor described.
    return std::visit(
        [](const auto& content) -> std::optional<std::string> {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, ValueRow> || std::is_same_v<T, TextFieldRow> || std::is_same_v<T, ChoiceRow> || std::is_same_v<T, SummaryRow>)
                return content.label;
            return std::nullopt;
        },
        view.content);
}

// Rows of several sections with the same label (the address of IPv4 and of IPv6, the public key of
// the interface and of a peer) are described by their section's title, so a screen reader tells
// them apart. An untitled section belongs to the titled one above it (IPv4's route lists follow
// its address).
void describeRepeatedLabels(SectionList& list)
{
    // The first pass counts in how many sections a label occurs: "Address" in two sections gives 2
    // and is described, "MTU" in one gives 1 and is left alone. Counting has to finish before the
    // second pass, as the first section must already know of later ones.
    std::map<std::string, int> sections;
    for (const auto& section : list.sections)
        if (const auto* form = std::get_if<FormSection>(&section)) {
            // A set, so a label used twice within one section counts once; the section's title
            // could not tell those two rows apart anyway.
            std::set<std::string> labels;
            for (const auto& row : form->rows)
                if (auto label = controlLabelOf(row))
                    labels.insert(*label);
            for (const auto& label : labels)
                ++sections[label];
        }
    std::optional<std::string> group;
    for (auto& section : list.sections) {
        auto* form = std::get_if<FormSection>(&section);
        // An editable list only becomes the group for what follows. Its own rows are described by
        // their place when they are built.
        if (!form) {
            group = std::get<EditableListSection>(section).title;
            continue;
        }
        // An empty title is treated like a missing one, so the group of the section above stays in
        // force.
        if (form->title && !form->title->empty())
            group = form->title;
        // Sections before the first title have nothing to be described by.
        if (!group)
            continue;
        // The description is added only where the row has none, so one set by the model wins. The
        // row is moved out and assigned back in place.
        for (auto& row : form->rows)
            if (auto label = controlLabelOf(row); label && sections[*label] > 1)
                row = forms::describedView(std::move(row), *group);
    }
}

} // namespace

ViewRef sectionListView(SectionList list, bool scrolls)
{
    // Has to run on the models, because the loop below moves them into views that can no longer be
    // described.
    describeRepeatedLabels(list);
    std::vector<ViewRef> sections;
    for (auto& section : list.sections)
        sections.push_back(sectionView(std::move(section)));
    ViewRef clamped = sectionColumn(std::move(sections), list.maxWidth);
    // An AppPage passes false because its frame already scrolls; a second scroll area inside it
    // would compete for the same gesture.
    if (!scrolls)
        return clamped;
    return makeView<CVScrollArea>(clamped, ScrollAxis::vertical);
}

ViewRef pageView(PageView page)
{
    using namespace forms;
    if (auto* app = std::get_if<AppPage>(&page)) {
        ViewRef body = sectionListView(std::move(app->body), false);
        return makeView<AppPageView>(std::move(app->title), std::move(body), std::move(app->actions));
    }
    auto& text = std::get<TextPage>(page);
    // The missing callback is what makes a text page read-only, with a copy button instead of a
    // field.
    if (!text.onChanged)
        return makeView<ReadOnlyTextPage>(std::move(text.title), std::move(text.text));
    return makeView<EditableTextPage>(std::move(text));
}

} // namespace kestrine
