// The editor's modules section: rows reordered by dragging their handle (a drag gesture inside the
// handle's own event box; the target index comes from the pointer's height over the rows), removed
// by a swipe toward the leading edge, and the add-module menu in a popover.

#include "app/screens/profile/ModuleList.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/SwitchView.h"

#include "app/model/EngineKeys.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace kestrine {

using namespace cv::ui;

// The rows and the add-module flow both build their route here: profile "p1" and module "m2" give
// "/profiles/p1/modules/m2".
std::string moduleLocation(const std::string& profileId, const std::string& moduleId)
{
    return "/profiles/" + profileId + "/modules/" + moduleId;
}

// Returns a changed copy; the given profile stays as it was. The active ids are rebuilt without
// moduleId, and the id is put back when it was not found among them, so two calls in a row restore
// the first state.
Profile toggleModuleActive(const Profile& profile, const std::string& moduleId)
{
    IdSet active;
    bool wasActive = false;
    for (const auto& id : profile.activeModulesIds()) {
        if (id == moduleId)
            wasActive = true;
        else
            active.insert(id);
    }
    if (!wasActive)
        active.insert(moduleId);
    cv::Value ids = cv::Value::array();
    for (const auto& id : active)
        ids.push_back(id);
    return profile.copyWith(cv::Value { { "activeModulesIds", std::move(ids) } });
}

// `to` is the index the module has in the finished list, not a gap between rows. With modules A,
// B, C, moving 0 to 2 first erases A, leaving B, C, then inserts at 2 and gives B, C, A. The
// active ids pass through unchanged, since order does not affect them.
Profile moveModule(const Profile& profile, std::size_t from, std::size_t to)
{
    std::vector<Module> modules = profile.modules();
    if (from >= modules.size())
        return profile;
    // The check above proves the list is not empty, so size() - 1 cannot wrap around. A target
    // past the end means the last place.
    to = std::min(to, modules.size() - 1);
    Module moved = modules[from];
    modules.erase(modules.begin() + std::ptrdiff_t(from));
    modules.insert(modules.begin() + std::ptrdiff_t(to), std::move(moved));
    return profile.withModules(modules, profile.activeModulesIds());
}

// Works by index so that, among modules with the same id, the chosen one goes. An index past the
// end returns the profile unchanged.
Profile removeModuleAt(const Profile& profile, std::size_t index)
{
    std::vector<Module> modules = profile.modules();
    if (index >= modules.size())
        return profile;
    std::string id = modules[index].id();
    modules.erase(modules.begin() + std::ptrdiff_t(index));
    IdSet active;
    // The id stays active while another module still carries it; otherwise it is dropped, so that
    // the active set does not name a module that this call took out.
    bool kept = std::any_of(modules.begin(), modules.end(), [&](const Module& m) { return m.id() == id; });
    for (const auto& activeId : profile.activeModulesIds())
        if (activeId != id || kept)
            active.insert(activeId);
    return profile.withModules(modules, active);
}

// Offers the listed types that the profile does not have yet, so a type leaves the menu once a
// module of it exists. Tunnel types go to the connection group, the others to settings. With all
// six present both groups are empty, which disables the add row.
AddModuleTypes addModuleTypes(const Profile& profile)
{
    std::vector<std::string> present;
    for (const auto& module : profile.modules())
        present.push_back(module.type());
    AddModuleTypes types;
    for (std::string_view type : { kDnsModuleType, kHttpProxyModuleType, kIpModuleType, kOnDemandModuleType, kOpenVpnModuleType, kWireGuardModuleType }) {
        if (std::find(present.begin(), present.end(), type) != present.end())
            continue;
        (isTunnelModuleType(type) ? types.connection : types.settings).emplace_back(type);
    }
    // Sorted by the type key, not by the translated label, so the order is the same in all
    // languages.
    std::sort(types.connection.begin(), types.connection.end());
    std::sort(types.settings.begin(), types.settings.end());
    return types;
}

namespace {

// Builds the module, puts it into the draft, then opens its page. The context is a raw pointer
// that may dangle after a suspension, so `alive` is checked before it is used again; the draft is
// updated even when the page has gone by then.
cv::Task<void> addModuleIn(ViewContext* context, std::weak_ptr<const void> alive, std::string type)
{
    Module module = defaultModuleJson(type);
    // A WireGuard module starts with a fresh private key and empty address and peer lists in place
    // of its default configuration. Without a key service this throws before the draft is touched,
    // so no half-made module is left behind.
    if (type == kWireGuardModuleType) {
        auto keys = editorBindings().keys;
        if (!keys)
            throw cv::StateError("No WireGuard key service is installed.");
        cv::Task<std::string> generating = keys->generatePrivateKey();
        std::string privateKey = co_await generating;
        module = module.withValueKey("configuration",
            cv::Value { { "interface", cv::Value { { "privateKey", privateKey }, { "addresses", cv::Value::array() } } }, { "peers", cv::Value::array() } });
    }
    // Looked up after the key was generated, because the draft can change during that wait. With
    // no profile in it there is nothing to add to.
    auto draft = globalInstance<ProfileDraft>();
    if (!draft->profile)
        co_return;
    // Taken before the update, so the route below names the profile that was in the draft when the
    // module was added.
    std::string profileId = draft->profile->id();
    updateProfileDraft([&module](const Profile& profile) { return profile.withModule(module, true); });
    if (alive.expired() || !stillShown(*context))
        co_return;
    std::string location = moduleLocation(profileId, module.id());
    // Prefers the navigator found from the page's context and falls back to the app-wide one.
    // Either way the task ends when the pushed page's task does.
    if (CVRouter* router = navigatorOf(*context)) {
        cv::Task<std::optional<std::any>> page = router->pushAny(location);
        co_await page;
    } else {
        cv::Task<std::optional<std::any>> page = CVNavigation::push<std::any>(CVLocation(location));
        co_await page;
    }
}

// The menu's way into addModuleIn: errors thrown there go to runWithErrorAlert. The lifetime is
// checked first because the call dereferences the context.
cv::Task<void> chooseAddModule(ViewContext* context, std::weak_ptr<const void> alive, std::string type)
{
    if (alive.expired())
        co_return;
    cv::Task<void> running = runWithErrorAlert(*context, [context, alive, type] { return addModuleIn(context, alive, type); });
    co_await running;
}

} // namespace

// Unlike the menu's path this adds no alert, so a failure such as a missing key service reaches
// whoever awaits the task. The lifetime is taken here, while the reference is still valid.
cv::Task<void> addModuleToProfile(ViewContext& context, std::string type)
{
    return addModuleIn(&context, context.lifetime(), std::move(type));
}

AddModuleMenuItem addModuleMenuItem(ViewContext& context, std::string type)
{
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    AddModuleMenuItem item;
    item.type = type;
    item.label = moduleTypeName(type);
    // The callback may run after the page is gone, so it carries the weak lifetime next to the raw
    // pointer and leaves the check to chooseAddModule. The work is spawned because a menu click
    // cannot await it.
    item.onChosen = [self, alive, type] { cv::spawn(chooseAddModule(self, alive, type)); };
    return item;
}

namespace {

// The same choice of navigator as in addModuleIn, but without waiting for the page to close, as a
// tap handler has nothing to do afterwards.
void pushModuleLocation(ViewContext& context, const std::string& location)
{
    if (CVRouter* router = navigatorOf(context))
        cv::spawn(router->pushAny(location));
    else
        navigateTo(CVLocation(location));
}

// The drag handle --------------------------------------------------------------------------------

// Where a handle's drag ended: the pointer's height in the list widget's coordinates, and the list.
using HandleDrop = std::function<void(GtkWidget* list, double y)>;

// A GtkEventBox with its own drag gesture; the drag is claimed at once, so the row below gets no tap.
class HandleNode final : public WidgetNode {
public:
    // The signals are connected once with `this` as data, and the handlers read the callbacks from
    // the members. A rebuild therefore only has to replace the members through set().
    HandleNode() : WidgetNode(gtk_event_box_new())
    {
        // An invisible event box still receives input but paints no background of its own, so the
        // row's colour shows through, including the one that marks a dragged row.
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(widget()), FALSE);
        m_gesture = gtk_gesture_drag_new(widget());
        // Before the handle's own proxy, which would take the press.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(m_gesture), GTK_PHASE_CAPTURE);
        g_signal_connect(m_gesture, "drag-begin", G_CALLBACK(&HandleNode::onBegin), this);
        g_signal_connect(m_gesture, "drag-update", G_CALLBACK(&HandleNode::onUpdate), this);
        g_signal_connect(m_gesture, "drag-end", G_CALLBACK(&HandleNode::onEnd), this);
    }
    // In GTK 3 the creator owns the gesture's reference. Releasing it here ends the gesture
    // together with the node that its handlers point to.
    ~HandleNode() override { g_object_unref(m_gesture); }

    void set(std::string listName, std::function<void(bool)> onDragging, HandleDrop onDrop)
    {
        m_listName = std::move(listName);
        m_onDragging = std::move(onDragging);
        m_onDrop = std::move(onDrop);
    }

private:
    static void onBegin(GtkGestureDrag* gesture, gdouble, gdouble, gpointer data)
    {
        auto* self = static_cast<HandleNode*>(data);
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        // Cleared at each press, so movement from an earlier drag cannot count for this one.
        self->m_moved = false;
        // Works on a copy because the callback asks for a rebuild, and that can replace
        // m_onDragging through set() while the function is still running.
        if (auto dragging = self->m_onDragging)
            guardToolkitCallback("starting a reorder", [&] { dragging(true); });
    }
    static void onUpdate(GtkGestureDrag*, gdouble, gdouble dy, gpointer data)
    {
        auto* self = static_cast<HandleNode*>(data);
        // `dy` is the distance from the press. One pixel up or down is enough, and the flag stays
        // set when the pointer comes back, while a plain press or a purely sideways drag leaves it
        // false and drops nothing.
        if (std::abs(dy) >= 1)
            self->m_moved = true;
    }
    // Turns the end of the drag into a height in the list. The start point is in the handle's
    // coordinates, so startY + dy is the pointer there: a press at 12 dragged by 100 gives 112,
    // and for a handle 50 below the list's top the drop gets 162.
    static void onEnd(GtkGestureDrag* gesture, gdouble, gdouble dy, gpointer data)
    {
        auto* self = static_cast<HandleNode*>(data);
        double startX = 0, startY = 0;
        gtk_gesture_drag_get_start_point(gesture, &startX, &startY);
        // Climbs the ancestors until one has the list's name. A row shown outside such a list runs
        // out of parents, `found` stays false and no drop is reported.
        GtkWidget* list = gtk_widget_get_parent(self->widget());
        while (list && self->m_listName != gtk_widget_get_name(list))
            list = gtk_widget_get_parent(list);
        int x = 0, y = 0;
        bool found = list && gtk_widget_translate_coordinates(self->widget(), list, int(startX), int(startY + dy), &x, &y);
        // Callbacks and flag are copied before anything is called, since the first callback can
        // rebuild the rows and change this node's members.
        auto dragging = self->m_onDragging;
        auto drop = self->m_onDrop;
        bool moved = self->m_moved;
        guardToolkitCallback("ending a reorder", [&] {
            // Runs first and without conditions, so the row loses its highlight even when the drag
            // did not move or no list was found.
            if (dragging)
                dragging(false);
            if (found && moved && drop)
                drop(list, y);
        });
    }

    GtkGesture* m_gesture = nullptr;
    std::string m_listName;
    std::function<void(bool)> m_onDragging;
    HandleDrop m_onDrop;
    bool m_moved = false;
};

// Carries the drag callbacks from the view tree to the HandleNode.
class HandleView final : public RenderView {
public:
    HandleView(ViewRef child, std::string listName, std::function<void(bool)> onDragging, HandleDrop onDrop, ViewKey key)
        : RenderView(std::move(key))
        , m_children { std::move(child) }
        , m_listName(std::move(listName))
        , m_onDragging(std::move(onDragging))
        , m_onDrop(std::move(onDrop))
    {
    }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<HandleNode>();
        node->set(m_listName, m_onDragging, m_onDrop);
        gtk_widget_set_tooltip_text(node->widget(), "Drag to reorder");
        return node;
    }
    // Hands the new callbacks to the existing node instead of making another one. Starting a drag
    // itself causes a rebuild, and the running gesture has to survive it.
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override
    {
        static_cast<HandleNode&>(node).set(m_listName, m_onDragging, m_onDrop);
    }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    std::string m_listName;
    std::function<void(bool)> m_onDragging;
    HandleDrop m_onDrop;
};

// The view keys of the list's items: the module id, or the id and the position for a repeated id.
std::vector<std::string> itemKeys(const std::vector<Module>& modules)
{
    // Counts how often an id came up so far. Ids a, b, a give "module/a", "module/b" and
    // "module/a#2": the first keeps the plain key, a repeat adds its position, so views with the
    // same id stay apart.
    std::map<std::string, int> seen;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const std::string& id = modules[i].id();
        keys.push_back(seen[id]++ == 0 ? "module/" + id : "module/" + id + "#" + std::to_string(i));
    }
    return keys;
}

// Used both as the key of the list's box and as the widget name that a handle searches for among
// its ancestors. The two must stay equal, or a drop finds no list.
constexpr const char* kModuleListName = "profile/modules/list";

// Both callbacks may be empty, as in moduleRow; the handle then accepts the gesture but nothing is
// reordered.
struct RowDrag {
    std::function<void(bool)> onDragging;
    HandleDrop onDrop;
};

// One row: handle, name with its markers, and switch. It draws from a snapshot of the profile, but
// its actions carry ids or callbacks and change the current draft, so a row that is slightly out
// of date does not write old data back.
class ModuleRowView final : public StatelessView {
public:
    ModuleRowView(std::size_t index, Profile profile, Module module, bool hasProblem, std::string key, RowDrag drag, bool dragging)
        : m_index(index)
        , m_profile(std::move(profile))
        , m_module(std::move(module))
        , m_hasProblem(hasProblem)
        , m_key(std::move(key))
        , m_drag(std::move(drag))
        , m_dragging(dragging)
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& scheme = themeOf(context).colorScheme;
        Color secondary = secondaryTextColor(context);
        std::string name = moduleTypeName(m_module);

        auto icon = makeView<IconView>(CVIcon::menu, 20, std::string("Reorder"), std::nullopt, secondary);
        auto handleBox = makeView<ProxyView>(ProxyBehaviour { .cursor = "grab", .semantics = Semantics { .role = SemanticsRole::none, .label = "Drag to reorder" } },
            makeView<CVBox>(CVBox::Fields { .child = icon, .style = CVBoxStyle({ .padding = EdgeInsets::all(8) }) }));
        // The children's keys extend the row's own key, which keeps them distinct across rows,
        // even for modules that share an id.
        auto handle = makeView<HandleView>(handleBox, kModuleListName, m_drag.onDragging, m_drag.onDrop, ViewKey(m_key + "/handle"));

        LabelStyle label;
        label.color = scheme.onSurface;
        label.fontSize = 15;
        label.maxLines = 1;
        label.wrap = false;
        std::vector<ViewRef> line { makeView<LabelView>(name, label) };
        if (m_hasProblem)
            line.push_back(makeView<IconView>(CVIcon::warning, 18, std::string("Problem"), ViewKey(m_key + "/warning"), Color::fromRgb(255, 149, 0)));
        line.push_back(makeView<IconView>(CVIcon::chevronRight, 20, std::nullopt, std::nullopt, secondary.withOpacity(0.6)));
        auto nameLine = makeView<CVBox>(CVBox::Fields { .children = std::move(line),
            .style = CVBoxStyle({ .padding = EdgeInsets { 4, 10, 8, 10 }, .minSize = Size { 0, 44 } }),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 6 });
        // The tap closure can outlive the row's context, so it holds the weak lifetime and tests
        // it before using the pointer. The route is computed now and copied, which spares the
        // closure the row itself.
        ViewContext* self = &context;
        std::weak_ptr<const void> alive = context.lifetime();
        std::string location = moduleLocation(m_profile.id(), m_module.id());
        auto tap = cutOffTooltip(name,
            makeView<forms::TapRegion>(forms::TapRegionFields { .action = [self, alive, location] {
                                                                   if (!alive.expired())
                                                                       pushModuleLocation(*self, location);
                                                               },
                                           .child = nameLine,
                                           .label = name },
                ViewKey(m_key + "/open")));

        std::string moduleId = m_module.id();
        // The switch's new value is ignored: the module's state in the current draft is flipped.
        // The id is copied because the closure may outlast this row view.
        auto toggle = [moduleId](bool) { updateProfileDraft([&moduleId](const Profile& profile) { return toggleModuleActive(profile, moduleId); }); };
        auto onOff = makeView<SwitchView>(SwitchProps { m_profile.isModuleActive(moduleId), toggle, name }, ViewKey(m_key + "/switch"));
        // The handle and the switch stand beside the tap region, not inside it, so using them does
        // not open the module. The flexible middle part takes the width they leave.
        return makeView<CVBox>(CVBox::Fields {
            .children = { handle, makeView<CVFlexible>(tap), onOff },
            .style = CVBoxStyle({ .padding = EdgeInsets { 8, 0, 16, 0 }, .backgroundColor = m_dragging ? scheme.surfaceVariant : scheme.surface }),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
            .spacing = 4,
        });
    }

private:
    std::size_t m_index;
    Profile m_profile;
    Module m_module;
    bool m_hasProblem;
    std::string m_key;
    RowDrag m_drag;
    bool m_dragging;
};

// Holds what the parent supplies: the profile, and the ids of modules to be marked with a warning.
// The drag in progress belongs to the state, so it is not lost when the parent passes a new
// profile.
class ModuleReorderList final : public StatefulView {
public:
    ModuleReorderList(Profile profile, std::set<std::string> marked)
        : m_profile(std::move(profile))
        , m_marked(std::move(marked))
    {
    }
    const Profile& profile() const { return m_profile; }
    const std::set<std::string>& marked() const { return m_marked; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    Profile m_profile;
    std::set<std::string> m_marked;
};

// Keeps just the dragged row's index. The order is never changed here: a drop or a swipe edits the
// draft, and the new order is seen once the view is rebuilt with the new profile.
class ModuleReorderListState final : public ViewState<ModuleReorderList> {
public:
    // The row callbacks share this flag. Clearing it makes a late drag signal return before it
    // touches a state that is gone.
    void dispose() override { *m_alive = false; }

    ViewRef build(ViewContext& context) override
    {
        const Profile& profile = view().profile();
        std::vector<Module> modules = profile.modules();
        // Copied into each drop callback, so a drop is measured against the same rows and indices
        // that the callback was made for.
        std::vector<std::string> keys = itemKeys(modules);
        std::vector<ViewRef> items;
        std::shared_ptr<bool> alive = m_alive;
        for (std::size_t i = 0; i < modules.size(); ++i) {
            RowDrag drag;
            drag.onDragging = [this, alive, i](bool on) {
                if (*alive)
                    change([this, i, on] { m_dragging = on ? std::optional<std::size_t>(i) : std::nullopt; });
            };
            // Does not capture `this`; it needs no more than the flag, the index and the keys, as
            // targetIndex is static and the change goes to the draft.
            drag.onDrop = [alive, i, keys](GtkWidget* list, double y) {
                if (!*alive)
                    return;
                std::size_t target = targetIndex(list, keys, i, y);
                // A row dropped back in its own place leaves the draft untouched.
                if (target != i)
                    updateProfileDraft([i, target](const Profile& p) { return moveModule(p, i, target); });
            };
            // Comparing the optional with an index is false while it is empty, so no row is
            // highlighted when nothing is dragged, not even row 0.
            auto row = makeView<ModuleRowView>(i, profile, modules[i], view().marked().count(modules[i].id()) > 0, keys[i], std::move(drag),
                m_dragging == i);
            // Removes by position, so with a repeated id it is the swiped row that goes.
            auto swipe = makeView<forms::SwipeToRemove>(row, [i] { updateProfileDraft([i](const Profile& p) { return removeModuleAt(p, i); }); },
                ViewKey(keys[i] + "/swipe"));
            std::vector<ViewRef> parts;
            // The divider belongs to the item below it. It therefore counts in that item's height
            // when targetIndex works out the middle.
            if (i > 0)
                parts.push_back(forms::rowDivider(i));
            parts.push_back(swipe);
            // The item's key must be the plain keys[i], since targetIndex looks for a widget of
            // exactly that name.
            items.push_back(makeView<CVBox>(CVBox::Fields { .children = std::move(parts),
                .style = CVBoxStyle({ .backgroundColor = themeOf(context).colorScheme.surface }),
                .spacing = 0,
                .key = ViewKey(keys[i]) }));
        }
        return makeView<CVBox>(CVBox::Fields { .children = std::move(items), .spacing = 0, .key = ViewKey(kModuleListName) });
    }

private:
    // The index the dragged item takes: the number of other items whose middle lies above the pointer.
    static std::size_t targetIndex(GtkWidget* list, const std::vector<std::string>& keys, std::size_t dragged, double y)
    {
        // Items 45 high with tops at 0, 45 and 90: dragging item 0 to height 120 passes the
        // middles 67.5 and 112.5, so the target is 2; at height 100 it is 1. The dragged item is
        // skipped because moveModule inserts after taking it out.
        std::size_t target = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i == dragged)
                continue;
            GtkWidget* item = findNamed(list, keys[i]);
            // An item that has no widget, or whose position cannot be translated below, does not
            // count, which can only make the target smaller.
            if (!item)
                continue;
            int top = 0, left = 0;
            if (!gtk_widget_translate_coordinates(item, list, 0, 0, &left, &top))
                continue;
            // Divided by 2.0 to keep the half pixel of odd heights. A pointer exactly on the
            // middle does not count as past it.
            double middle = top + gtk_widget_get_allocated_height(item) / 2.0;
            if (middle < y)
                ++target;
        }
        return target;
    }

    // Depth-first search that includes the root and stops at the first match; null when there is
    // none. Names are compared whole, as an item's inner parts have keys that begin with the
    // item's own key, such as "module/a/swipe".
    static GtkWidget* findNamed(GtkWidget* root, const std::string& name)
    {
        if (name == gtk_widget_get_name(root))
            return root;
        if (!GTK_IS_CONTAINER(root))
            return nullptr;
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* it = children; it && !found; it = it->next)
            found = findNamed(GTK_WIDGET(it->data), name);
        // GTK returns a new list of children here. The list has to be freed, but the widgets in it
        // still belong to the container.
        g_list_free(children);
        return found;
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The row being dragged, as an index into the rows of the current build; empty when there is
    // no drag.
    std::optional<std::size_t> m_dragging;
};

std::unique_ptr<ViewStateBase> ModuleReorderList::createState() const { return std::make_unique<ModuleReorderListState>(); }

// The add-module menu ------------------------------------------------------------------------------

struct AddMenuProps {
    std::vector<AddModuleMenuItem> connection;
    std::vector<AddModuleMenuItem> settings;
    // The wanted state, not the popover's own: AddMenuNode compares it with the previous value to
    // decide whether to open or close.
    bool open = false;
    // Runs when the popover closes by itself, for example after a press outside it.
    std::function<void()> onDismissed;
    // Runs before the chosen item's own action, whichever item that is.
    std::function<void()> onChosen;
};

// Anchors the popover to the add-module row. The wanted state comes in through apply(), and clicks
// and closing go back out through the callbacks in the props. The popover exists from openMenu()
// to closeMenu(), even while it still waits to be shown.
class AddMenuNode final : public WidgetNode {
public:
    AddMenuNode() : WidgetNode(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) { }
    // Also ends the signals and the idle source that hold a pointer to this node.
    ~AddMenuNode() override { closeMenu(); }

    void apply(AddMenuProps props)
    {
        // Read before the props are replaced, because the change from closed to open is what opens
        // the menu.
        bool wasOpen = m_props.open;
        m_props = std::move(props);
        if (!m_props.open) {
            closeMenu();
            return;
        }
        // A rebuild with the menu already open does not recreate it, so it neither flickers nor
        // closes. The buttons on show stay as they are, while their clicks use the new props.
        if (!wasOpen || !m_popover) {
            closeMenu();
            openMenu();
        }
    }

private:
    void addHeader(GtkWidget* list, const std::string& text, const std::string& name)
    {
        GtkWidget* header = gtk_label_new(nullptr);
        gtk_label_set_text(GTK_LABEL(header), text.c_str());
        gtk_widget_set_name(header, name.c_str());
        PangoAttrList* attributes = pango_attr_list_new();
        // Pango sizes are in 1/1024 of a point, so the scale factor makes this 11 points. The
        // attribute list takes over both attributes, which is why they are not freed separately.
        pango_attr_list_insert(attributes, pango_attr_size_new(11 * PANGO_SCALE));
        pango_attr_list_insert(attributes, pango_attr_weight_new(PangoWeight(500)));
        gtk_label_set_attributes(GTK_LABEL(header), attributes);
        // The label keeps its own reference to the list, so the one from its creation is given up
        // here.
        pango_attr_list_unref(attributes);
        gtk_label_set_xalign(GTK_LABEL(header), 0);
        g_object_set(header, "margin-start", 10, "margin-top", 4, "margin-bottom", 2, nullptr);
        gtk_style_context_add_class(gtk_widget_get_style_context(header), "dim-label");
        gtk_box_pack_start(GTK_BOX(list), header, FALSE, FALSE, 0);
    }

    void addItems(GtkWidget* list, const std::vector<AddModuleMenuItem>& items)
    {
        for (const auto& item : items) {
            GtkWidget* button = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
            gtk_widget_set_name(button, ("profile/add-module/" + item.type).c_str());
            GtkWidget* label = gtk_label_new(nullptr);
            gtk_label_set_text(GTK_LABEL(label), item.label.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_container_add(GTK_CONTAINER(button), label);
            // Assistive tools would otherwise announce an ordinary button instead of a menu item.
            if (AtkObject* accessible = gtk_widget_get_accessible(button)) {
                atk_object_set_name(accessible, item.label.c_str());
                atk_object_set_role(accessible, ATK_ROLE_MENU_ITEM);
            }
            // The button owns this copy of the type and frees it when it goes. onClicked finds the
            // item through it, so no pointer into the props is kept, which a later apply() would
            // invalidate.
            g_object_set_data_full(G_OBJECT(button), "add-module-type", g_strdup(item.type.c_str()), g_free);
            g_signal_connect(button, "clicked", G_CALLBACK(&AddMenuNode::onClicked), this);
            gtk_box_pack_start(GTK_BOX(list), button, FALSE, FALSE, 0);
        }
    }

    void openMenu()
    {
        m_popover = gtk_popover_new(widget());
        // Takes a reference of the node's own, so m_popover stays a valid object until closeMenu()
        // releases it, even if GTK destroys the popover earlier.
        g_object_ref_sink(m_popover);
        gtk_popover_set_position(GTK_POPOVER(m_popover), GTK_POS_BOTTOM);
        gtk_widget_set_name(m_popover, "profile/add-module/menu");
        GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_set(list, "margin", 6, nullptr);
        if (!m_props.connection.empty()) {
            addHeader(list, localize("global.nouns.connection"), "profile/add-module/header/connection");
            addItems(list, m_props.connection);
        }
        // The divider separates two groups, so it is left out when one of them is missing. An
        // empty group has no header either.
        if (!m_props.connection.empty() && !m_props.settings.empty()) {
            GtkWidget* divider = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            gtk_widget_set_name(divider, "profile/add-module/divider");
            g_object_set(divider, "margin-top", 4, "margin-bottom", 4, nullptr);
            gtk_box_pack_start(GTK_BOX(list), divider, FALSE, FALSE, 0);
        }
        if (!m_props.settings.empty()) {
            addHeader(list, localize("global.nouns.settings"), "profile/add-module/header/settings");
            addItems(list, m_props.settings);
        }
        gtk_container_add(GTK_CONTAINER(m_popover), list);
        if (AtkObject* accessible = gtk_widget_get_accessible(m_popover))
            atk_object_set_role(accessible, ATK_ROLE_POPUP_MENU);
        // Shows the content alone; the popover itself stays hidden until one of the popup calls.
        gtk_widget_show_all(list);
        m_closedHandler = g_signal_connect(m_popover, "closed", G_CALLBACK(&AddMenuNode::onClosed), this);
        // A plain pointer without a reference, so closeMenu() clears it before it destroys the
        // popover.
        g_object_set_data(G_OBJECT(widget()), "cv-add-module-menu", m_popover);
        // A menu open from the start points at the row only once the row has its place.
        if (gtk_widget_get_mapped(widget()))
            gtk_popover_popup(GTK_POPOVER(m_popover));
        else
            m_mapHandler = g_signal_connect(widget(), "map", G_CALLBACK(&AddMenuNode::onMapped), this);
    }

    // Used when the menu was asked for before the row was on screen, as happens when it is open
    // from the start.
    static void onMapped(GtkWidget* widget, gpointer data)
    {
        auto* self = static_cast<AddMenuNode*>(data);
        // One run is enough. The stored id is set to zero so that closeMenu() does not try to
        // disconnect the handler again.
        g_signal_handler_disconnect(widget, std::exchange(self->m_mapHandler, 0));
        // On "map" the final layout may still be pending. Default idle priority comes after GTK's
        // resizing and drawing, so the row has its place when this runs.
        self->m_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
            auto* self = static_cast<AddMenuNode*>(data);
            // The source ends with this call. Were the id kept, closeMenu() would later try to
            // remove a source that no longer exists.
            self->m_idle = 0;
            if (self->m_popover) {
                // Shown at once: nothing was tapped to open it.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gtk_popover_set_transitions_enabled(GTK_POPOVER(self->m_popover), FALSE);
                G_GNUC_END_IGNORE_DEPRECATIONS
                gtk_popover_popup(GTK_POPOVER(self->m_popover));
            }
            return G_SOURCE_REMOVE;
        }, self, nullptr);
    }

    // Undoes openMenu() at whatever stage it is: waiting for the map signal, waiting for the idle
    // call, or shown. Without a popover it does nothing, so callers need not check first.
    void closeMenu()
    {
        if (!m_popover)
            return;
        // The member is cleared before the teardown, so a nested call returns at once.
        GtkWidget* popover = std::exchange(m_popover, nullptr);
        // Done before the popover is destroyed, so that closing it from code is not reported
        // through onDismissed as if the user had done it.
        g_signal_handlers_disconnect_by_data(popover, this);
        if (std::exchange(m_mapHandler, 0))
            g_signal_handlers_disconnect_by_func(widget(), reinterpret_cast<gpointer>(&AddMenuNode::onMapped), this);
        // A pending idle call holds a pointer to this node and would otherwise run after the node
        // is gone.
        if (m_idle)
            g_source_remove(std::exchange(m_idle, 0));
        g_object_set_data(G_OBJECT(widget()), "cv-add-module-menu", nullptr);
        // Destroying takes the popover off the screen and drops GTK's references; the next line
        // releases the one taken in openMenu().
        gtk_widget_destroy(popover);
        g_object_unref(popover);
    }

    static void onClicked(GtkButton* button, gpointer data)
    {
        auto* self = static_cast<AddMenuNode*>(data);
        // Copied into a string first, as the button's data is freed with the button and the
        // callbacks below can close the menu.
        std::string type = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "add-module-type"));
        // The action is looked up in the current props, so a menu that stayed open through a
        // rebuild still runs the latest callback. A type no longer offered finds none, and the
        // click just closes the menu.
        std::function<void()> chosen;
        for (const auto* group : { &self->m_props.connection, &self->m_props.settings })
            for (const auto& item : *group)
                if (item.type == type)
                    chosen = item.onChosen;
        auto closed = self->m_props.onChosen;
        // The menu is told to close before the module is added. Both functions are local copies,
        // because closing can lead to apply() replacing the props.
        guardToolkitCallback("adding a module", [&] {
            if (closed)
                closed();
            if (chosen)
                chosen();
        });
    }

    static void onClosed(GtkPopover*, gpointer data)
    {
        auto* self = static_cast<AddMenuNode*>(data);
        // Copied for the same reason as in onClicked: the callback asks for a rebuild that
        // replaces m_props.
        auto dismissed = self->m_props.onDismissed;
        guardToolkitCallback("closing a menu", [&] {
            if (dismissed)
                dismissed();
        });
    }

    AddMenuProps m_props;
    GtkWidget* m_popover = nullptr;
    gulong m_closedHandler = 0;
    // Nonzero just while the menu waits for the row to be mapped.
    gulong m_mapHandler = 0;
    // Nonzero from the map signal until the idle call runs or the menu is closed.
    guint m_idle = 0;
};

// Wraps the visible row in an AddMenuNode, so that the popover points at the row.
class AddMenuAnchor final : public RenderView {
public:
    AddMenuAnchor(ViewRef child, AddMenuProps props) : m_children { std::move(child) }, m_props(std::move(props)) { }
    std::unique_ptr<RenderNode> createRenderNode(RenderHost&) const override
    {
        auto node = std::make_unique<AddMenuNode>();
        // A menu that is open at the start is created here. If the widget is not mapped yet,
        // openMenu() puts off showing it.
        node->apply(m_props);
        return node;
    }
    void updateRenderNode(RenderNode& node, const RenderView&, RenderHost&) const override { static_cast<AddMenuNode&>(node).apply(m_props); }
    std::span<const ViewRef> renderChildren() const override { return m_children; }

private:
    std::vector<ViewRef> m_children;
    AddMenuProps m_props;
};

// The fixed key lets the state, and with it an open menu, carry over when the profile changes.
// `open` is a starting value: the state reads it once in initState, and a later change has no
// effect.
class AddModuleMenuView final : public StatefulView {
public:
    AddModuleMenuView(AddModuleTypes types, bool open) : StatefulView(ViewKey("profile/add-module/anchor")), m_types(std::move(types)), m_open(open) { }
    const AddModuleTypes& types() const { return m_types; }
    bool openAtStart() const { return m_open; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    AddModuleTypes m_types;
    bool m_open;
};

// Owns whether the menu is open. A tap on the row flips it, and choosing an item or dismissing the
// popover clears it; the result reaches the popover through AddMenuProps on the next build.
class AddModuleMenuState final : public ViewState<AddModuleMenuView> {
public:
    void initState() override { m_open = view().openAtStart(); }
    void dispose() override { *m_alive = false; }

    ViewRef build(ViewContext& context) override
    {
        const AddModuleTypes& types = view().types();
        std::shared_ptr<bool> alive = m_alive;
        ValueRow row;
        row.key = "views.profile.rows.add_module";
        row.label = localize("views.profile.rows.add_module");
        row.leadingIcon = std::string(kAddCircleIcon);
        // With nothing left to add the popover is kept shut whatever m_open says. The row then
        // gets no tap action and its icon takes the disabled colour.
        bool open = m_open && !types.empty();
        if (!types.empty())
            row.onTap = [this, alive] {
                if (*alive)
                    change([this] { m_open = !m_open; });
            };
        std::optional<Color> iconColor = types.empty() ? disabledColor(themeOf(context).colorScheme) : formColor(kFormGreen);
        AddMenuProps menu;
        for (const auto& type : types.connection)
            menu.connection.push_back(addModuleMenuItem(context, type));
        for (const auto& type : types.settings)
            menu.settings.push_back(addModuleMenuItem(context, type));
        menu.open = open;
        // Serves both for a choice and for a dismissal. If both happen for one menu, the second
        // finds m_open already false and causes no further rebuild.
        auto close = [this, alive] {
            if (*alive && m_open)
                change([this] { m_open = false; });
        };
        menu.onDismissed = close;
        menu.onChosen = close;
        return makeView<AddMenuAnchor>(forms::valueRowView(row, iconColor), std::move(menu));
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_open = false;
};

std::unique_ptr<ViewStateBase> AddModuleMenuView::createState() const { return std::make_unique<AddModuleMenuState>(); }

} // namespace

// A row on its own, outside the reorder list. Its drag callbacks are empty, so the handle moves
// nothing, and its key is the plain module key without the suffix for repeated ids.
ViewRef moduleRow(std::size_t index, const Profile& profile, const Module& module, bool hasProblem)
{
    return makeView<ModuleRowView>(index, profile, module, hasProblem, "module/" + module.id(), RowDrag {}, false);
}

// `open` sets just the starting state of the menu; after that the row's taps decide.
ViewRef addModuleMenu(const Profile& profile, bool open)
{
    return makeView<AddModuleMenuView>(addModuleTypes(profile), open);
}

// Puts the add row last and always includes it, so a profile without modules still offers a way to
// add one. The reorder list is left out in that case.
ViewRef moduleListSection(const Profile& profile, std::set<std::string> problemModuleIds, bool menuOpen)
{
    std::vector<ViewRef> rows;
    if (!profile.modules().empty())
        rows.push_back(makeView<ModuleReorderList>(profile, std::move(problemModuleIds)));
    rows.push_back(addModuleMenu(profile, menuOpen));
    return formSectionView(localize("global.nouns.modules"), std::move(rows), localize("views.profile.module_list.section.footer"), "profile/modules");
}

} // namespace kestrine
