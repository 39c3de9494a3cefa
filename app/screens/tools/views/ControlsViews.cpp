// "controls": every form control on one page, with errors, disabled and obscured states; and
// "route-dialog": the route editor over a page with a filled-in destination.

#include "GalleryRegistry.h"

#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/RouteEditorDialog.h"

#include "app/model/KeyedItem.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;

// Builds a page of sample form sections and registers it under two gallery names. controlSections
// fills a vector of sections, controlsPage wraps that vector in an AppPage, and navigatorOver puts
// a page behind the single route "/" of a router made for it. The second registration shows the
// same page through RouteDialogOpener, whose state asks for a route on that router once a frame
// has been drawn. The callbacks given to the rows do nothing, so no tap or edit is stored by the
// code here.
void nothing() { }

std::vector<SectionView> controlSections()
{
    // Sections are appended in the order they appear on the page. Each local section is moved into
    // the vector and must not be read after its emplace_back.
    std::vector<SectionView> sections;
    FormSection values;
    values.key = "controls/values";
    values.title = "Value rows";
    values.footer = "Rows read as buttons when they only have an action.";
    // This is the case the footer speaks of: a label and an action, with no detail, subtitle or
    // chevron.
    values.rows.push_back(ValueRow { .key = "controls/button", .label = "Generate new key", .onTap = nothing });
    values.rows.push_back(ValueRow { .key = "controls/chevron", .label = "Peers", .detail = "2", .onTap = nothing, .chevron = true });
    values.rows.push_back(ValueRow { .key = "controls/subtitle", .label = "Public key", .subtitle = "MTIzNDU2Nzg5MGFiY2RlZg==", .monospace = true, .selectable = true });
    // The error text travels in the subtitle itself and the flag only marks it as an error, unlike
    // TextFieldRow below, which has a separate error field.
    values.rows.push_back(ValueRow { .key = "controls/error", .label = "Endpoint", .subtitle = "Not a host and port", .onTap = nothing, .chevron = true,
        .subtitleIsError = true });
    values.rows.push_back(ValueRow { .key = "controls/destructive", .label = "Delete peer", .onTap = nothing, .destructive = true });
    // The action stays set, so the disabled look comes from the flag and not from a missing
    // callback.
    values.rows.push_back(ValueRow { .key = "controls/disabled", .label = "Export", .onTap = nothing, .disabled = true });
    // The doubled comma is part of the sample: split at commas, the value gives four pieces, the
    // third of them blank, so the row's handling of a blank entry can be seen.
    values.rows.push_back(SummaryRow { .key = "controls/summary", .label = "Allowed IPs", .value = "10.0.0.0/8, 192.168.0.0/16,, fd00::/8",
        .onTap = nothing, .listEditor = true });
    // The same row type without listEditor, holding one unbroken 44-character value to show how a
    // long text fits.
    values.rows.push_back(SummaryRow { .key = "controls/summary-long", .label = "Private key", .value = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
        .onTap = nothing });
    sections.emplace_back(std::move(values));

    FormSection inputs;
    inputs.key = "controls/inputs";
    inputs.title = "Inputs";
    inputs.rows.push_back(SwitchRow { .key = "controls/switch", .label = "Enabled", .value = true, .onChanged = [](bool) { } });
    inputs.rows.push_back(SwitchRow { .key = "controls/switch-footer", .label = "Pin active profile", .footer = "Keeps it at the top of the list.",
        .value = false, .onChanged = [](bool) { } });
    // No onChanged is given here; the empty callback is what makes this switch the disabled
    // sample, as no flag is set.
    inputs.rows.push_back(SwitchRow { .key = "controls/switch-disabled", .label = "Disabled switch", .value = true });
    inputs.rows.push_back(TextFieldRow { .key = "controls/text", .label = "Address", .value = "10.8.0.5", .onChanged = [](const std::string&) { },
        .placeholder = "192.168.15.0/24" });
    // The error is plain text supplied with the row and nothing here checks the number. Keep the
    // two in step: 70000 lies above the stated limit of 65535.
    inputs.rows.push_back(TextFieldRow { .key = "controls/text-error", .label = "MTU", .value = "70000", .onChanged = [](const std::string&) { },
        .error = "Must be between 576 and 65535" });
    inputs.rows.push_back(TextFieldRow { .key = "controls/password", .label = "Password", .value = "secret", .onChanged = [](const std::string&) { },
        .obscured = true });
    // The index counts from 0, so 1 selects "Light".
    inputs.rows.push_back(ChoiceRow { .key = "controls/choice", .label = "Appearance", .options = { "System", "Light", "Dark" }, .selectedIndex = 1,
        .onSelected = [](int) { } });
    // With two options the valid indexes are 0 and 1; -1 stands for no selection.
    inputs.rows.push_back(ChoiceRow { .key = "controls/choice-none", .label = "Protocol", .options = { "UDP", "TCP" }, .selectedIndex = -1,
        .onSelected = [](int) { } });
    inputs.footer = "Text fields keep what was typed.";
    sections.emplace_back(std::move(inputs));

    FormSection lists;
    lists.key = "controls/copy";
    lists.title = "Routes";
    lists.rows.push_back(CopyRow { .text = "10.0.0.0/8 → 10.8.0.1", .onRemove = nothing });
    lists.rows.push_back(InlineRow { .items = { ErrorNote { "A note in the error colour" },
                                         IconAction { std::string(kAddIcon), "Add", nothing, std::nullopt, 24 } } });
    sections.emplace_back(std::move(lists));

    EditableListSection editable;
    editable.key = "controls/list";
    editable.title = "Bypass";
    editable.footer = "Swipe a row to the left to remove it.";
    editable.addLabel = "Add";
    // One key per item, so the section has two items. The builder below receives the position and
    // not the key: position 0 gives "*.example.com", and position 1 gives an empty text that
    // leaves room for the placeholder.
    editable.itemKeys = { 1, 2 };
    editable.itemBuilder = [](cv::ViewHooks&, std::size_t index) -> FormView {
        return EditableListItem { .key = "controls/list/" + std::to_string(index), .text = index == 0 ? "*.example.com" : "",
            .onChanged = [](const std::string&) { }, .placeholder = "example.com", .label = "Host" };
    };
    editable.onRemove = [](std::size_t) { };
    editable.onAdd = nothing;
    sections.emplace_back(std::move(editable));

    // The copy is taken from the vector because editable has already been moved from. It must
    // directly follow that emplace_back: std::get throws if the last section is of another kind.
    EditableListSection disabled = std::get<EditableListSection>(sections.back());
    disabled.key = "controls/list-full";
    disabled.title = "DNS servers";
    disabled.footer.reset();
    // An empty callback takes the add action away while addLabel keeps its copied text.
    disabled.onAdd = {};
    sections.emplace_back(std::move(disabled));

    FormSection empty;
    empty.key = "controls/empty";
    empty.title = "A section without rows";
    empty.footer = "It shows no card.";
    sections.emplace_back(std::move(empty));

    FormSection state;
    state.key = "controls/empty-state";
    state.rows.push_back(EmptyState { "No profiles" });
    sections.emplace_back(std::move(state));
    return sections;
}

ViewRef controlsPage()
{
    // The second icon has an empty callback, which puts an icon without an action beside one that
    // has it.
    return pageView(AppPage { "Controls", SectionList { controlSections() },
        { IconAction { std::string(kAddIcon), "Add", nothing, std::nullopt, 24 }, IconAction { std::string(kCopyIcon), "Copy", {}, std::nullopt, 24 } } });
}

// The page under the route dialog, which it opens after its first frame.
class RouteDialogOpener final : public StatefulView {
public:
    std::unique_ptr<ViewStateBase> createState() const override;
};

class RouteDialogOpenerState final : public ViewState<RouteDialogOpener> {
public:
    void initState() override
    {
        // The callback runs later and holds a bare this, so it checks mounted() before it touches
        // the context.
        context().afterFrame([this] {
            if (!mounted())
                return;
            // Without a navigator no dialog opens. The router is passed to the coroutine lambda as
            // an argument because captures would die with the temporary closure, while parameters
            // live in the coroutine's frame. Only the pointer is kept, so the router must outlive
            // the dialog.
            if (CVRouter* router = navigatorOf(context()))
                cv::spawn([](CVRouter* r) -> cv::Task<void> { co_await askRouteOn(*r, AddressFamily::v4, "Include route"); }(router));
        });
    }
    ViewRef build(ViewContext&) override { return controlsPage(); }
};

// Defined here because make_unique needs the complete state class, which in turn names the view
// class.
std::unique_ptr<ViewStateBase> RouteDialogOpener::createState() const { return std::make_unique<RouteDialogOpenerState>(); }

// Takes a function instead of a finished view, so each call of the route's builder makes a new
// page. Any location that ends in the error page shows an empty box.
ViewRef navigatorOver(std::function<ViewRef()> page)
{
    auto router = std::make_shared<CVRouter>(RouterSettings {
        .routes = { Route { .path = "/", .builder = [page](const RouteState& state) { return RoutePage { state.pageKey, page(), PageTransition::none() }; } } },
        .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
    });
    return makeView<NavigatorView>(router);
}

const GalleryRegistration controls("controls", [] { return navigatorOver(controlsPage); });
const GalleryRegistration routeDialog("route-dialog", [] { return navigatorOver([] { return makeView<RouteDialogOpener>(); }); });

} // namespace

} // namespace kestrine::gallery
