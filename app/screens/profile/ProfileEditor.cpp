// The profile editor page: its sections, the save, cancel and delete flows, and its keys.

#include "app/screens/profile/ProfileEditor.h"

#include "app/screens/profile/ModuleList.h"
#include "app/screens/home/BusyRing.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/home/ProfileActions.h"
#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/SnackMessages.h"

#include "app/tunnel/ProfileFiles.h"

#include "app/model/AppLog.h"
#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfileValidation.h"
#include "app/model/ProfilesState.h"
#include "app/model/StateSlots.h"

#include "corvane_ui/kit/core/KeyEvent.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/FocusNode.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>

namespace kestrine {

using namespace cv::ui;

namespace {

ProfileRemover& profileRemover()
{
    // Created empty on the first call. While it is empty, removeStoredProfile uses removeProfile.
    static ProfileRemover remover;
    return remover;
}

// Not a coroutine itself: it hands back the task of whichever remover is chosen, so a failure
// inside that task reaches the caller that awaits it.
cv::Task<void> removeStoredProfile(std::string id)
{
    if (auto& remover = profileRemover())
        return remover(std::move(id));
    return removeProfile(std::move(id));
}

std::string lowerCased(const std::string& text)
{
    // The -1 makes GLib read up to the terminating null. The returned string belongs to the
    // caller, so it is copied and then freed.
    gchar* lower = g_utf8_strdown(text.c_str(), -1);
    std::string result = lower ? lower : text;
    g_free(lower);
    return result;
}

} // namespace

// Passing an empty remover brings removeProfile back.
void setProfileRemoverForTesting(ProfileRemover remover) { profileRemover() = std::move(remover); }

// Sorts by lowercased name, computing each key once instead of in every comparison. The sort is
// stable, so names that differ only in case keep their order in the state: "Work", "home", "work"
// becomes "home", "Work", "work".
std::vector<RuleGroup> sortedRuleGroups(const RuleGroupsState& state)
{
    std::vector<std::pair<std::string, RuleGroup>> keyed;
    for (const auto& group : state.groups)
        keyed.emplace_back(lowerCased(group.name), group);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RuleGroup> groups;
    for (auto& [key, group] : keyed)
        groups.push_back(std::move(group));
    return groups;
}

// Saves the given profile, or the draft's when none is given; with neither, nothing is saved and
// the result is empty. A failing save leaves through co_await, so the draft is not touched in that
// case.
cv::Task<std::optional<Profile>> saveProfileFromEditor(std::optional<Profile> profile)
{
    if (!profile)
        profile = globalInstance<ProfileDraft>()->profile;
    if (!profile)
        co_return std::nullopt;
    cv::Task<void> saving = saveProfile(*profile);
    co_await saving;
    // Done after the save has succeeded: the draft now holds exactly what was stored and no longer
    // counts as new.
    globalInstanceOf(ProfileDraft { profile, false });
    co_return profile;
}

// Prefers the navigator around the context and falls back to CVNavigation when there is none. A
// page that was opened directly has nothing to pop, so it goes to "/" instead.
void closeOrGoHome(ViewContext& context)
{
    if (CVRouter* router = navigatorOf(context)) {
        if (router->canPop())
            router->pop();
        else
            router->go("/");
        return;
    }
    if (CVNavigation::canPop())
        CVNavigation::pop();
    else
        navigateTo(CVLocation("/"));
}

namespace {

using ProblemSlot = StateSlot<std::set<std::string>>;
using BusySlot = StateSlot<bool>;

// The page's context for actions that outlive a build.
struct PageHandle {
    // May be dereferenced only while `alive` has not expired; the pointer itself does not keep the
    // context.
    ViewContext* context = nullptr;
    std::weak_ptr<const void> alive;
    // The order matters: stillShown receives the context, so the lifetime has to be tested first.
    bool shown() const { return !alive.expired() && stillShown(*context); }
};

// The last part of a save. If storing throws, both the reset and the close are skipped, so the
// page stays open with its edits in the draft.
cv::Task<void> storeAndLeave(PageHandle page, Profile profile)
{
    cv::Task<std::optional<Profile>> saving = saveProfileFromEditor(profile);
    co_await saving;
    // Runs even when the page was closed during the save, because saveProfileFromEditor has just
    // put the saved profile back into the draft.
    resetProfileDraft();
    if (page.shown())
        closeOrGoHome(*page.context);
}

// Checks the draft in two stages and then stores it. A failed check marks the modules concerned,
// shows an alert and ends before the page turns busy. Nothing suspends between the busy test and
// setting busy on the path that saves, so a second save started meanwhile ends at once.
cv::Task<void> saveFromEditor(PageHandle page, ProblemSlot problems, BusySlot busy)
{
    if (busy.value() || !page.shown())
        co_return;
    // The draft is read once: the value checked is the value stored.
    std::optional<Profile> current = globalInstance<ProfileDraft>()->profile;
    if (!current)
        co_return;
    Profile profile = *current;
    if (auto failure = checkProfileModules(profile)) {
        // This check reports a single module, so its id replaces whatever was marked before;
        // validateProfile below can name several.
        problems.setValue({ failure->moduleId });
        cv::Task<void> alert = showAlert(*page.context, failure->message, failure->moduleName);
        co_await alert;
        co_return;
    }
    if (auto problem = validateProfile(profile)) {
        problems.setValue(problem->moduleIds);
        std::string title = profile.name();
        // A name of nothing but whitespace, such as "  ", would give the alert a blank title, so
        // the word for "profile" takes its place.
        if (title.find_first_not_of(" \t\r\n") == std::string::npos)
            title = localize("global.nouns.profile");
        cv::Task<void> alert = showAlert(*page.context, problem->message(), title);
        co_await alert;
        co_return;
    }
    busy.setValue(true);
    // Clears the marks of an earlier failed attempt, since both checks have passed now.
    problems.setValue({});
    // The callback holds copies of the handle and the profile, so edits made while saving do not
    // change what is stored.
    cv::Task<void> running = runWithErrorAlert(*page.context, [page, profile] { return storeAndLeave(page, profile); });
    co_await running;
    // After a successful save the page has normally closed and its slot is left alone. After a
    // failure it is still shown, and this brings the Save button back.
    if (page.shown())
        busy.setValue(false);
}

// Drops the edits without touching the stored profile. The draft is reset first, while the context
// is certainly still usable.
void cancelEditor(ViewContext& context)
{
    resetProfileDraft();
    closeOrGoHome(context);
}

// Asks, removes the stored profile, then leaves the editor. The page may close during each wait,
// so the handle is tested again after every one before the context is used.
cv::Task<void> deleteFromEditor(PageHandle page, Profile profile)
{
    cv::Task<bool> asking = askConfirmation(*page.context, localize("global.actions.delete"), localize("global.actions.delete"), profile.name());
    bool confirmed = co_await asking;
    if (!confirmed || !page.shown())
        co_return;
    std::string id = profile.id();
    // The exception is kept for later because co_await is not allowed inside a catch handler, and
    // showing the alert has to be awaited.
    std::exception_ptr failure;
    try {
        cv::Task<void> removing = removeStoredProfile(id);
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the page gone there is nowhere to show the alert, so a failure goes to the log instead.
    if (!page.shown()) {
        if (failure)
            logWarning("Dropped after the page closed: " + errorAlertText(failure));
        co_return;
    }
    if (failure) {
        // After the alert, what counts is whether the profile is still stored. If it is, the
        // editor stays open with its draft; if it is gone, the code goes on to the same reset and
        // close as after a success.
        cv::Task<void> alert = showAlert(*page.context, errorAlertText(failure));
        co_await alert;
        // The profile may be gone all the same (its file was removed, the disconnect failed).
        if (!page.shown() || globalInstance<ProfilesState>()->byId(id))
            co_return;
    }
    resetProfileDraft();
    closeOrGoHome(*page.context);
}

// A text button of the app bar.
ViewRef barButton(const std::string& text, std::function<void()> action, const std::string& key, int weight, ViewContext& context)
{
    auto label = makeView<CVText>(text, CVBoxStyle({ .color = themeOf(context).colorScheme.primary, .fontSize = 15, .fontWeight = weight, .maxLines = 1 }));
    auto box = makeView<CVBox>(CVBox::Fields { .child = label, .style = CVBoxStyle({ .padding = EdgeInsets { 12, 0, 12, 0 }, .centered = true, .minSize = Size { 0, 44 } }) });
    // The tap region wraps the padded box, so the whole area of at least 44 in height reacts and
    // not just the text.
    return makeView<forms::TapRegion>(forms::TapRegionFields { .action = std::move(action), .child = box, .label = text }, ViewKey(key));
}

// One switch per rule group, on when the profile lists the group's id. The groups come from the
// watched RuleGroupsState, while the switches change just the list of ids in the profile draft.
class ProfileRuleGroupsSection final : public StatelessView {
public:
    explicit ProfileRuleGroupsSection(Profile profile) : m_profile(std::move(profile)) { }
    ViewRef build(ViewContext& context) const override
    {
        auto groups = watchGlobal<RuleGroupsState>(context);
        std::vector<std::string> attached = m_profile.ruleGroupIds();
        FormSection section;
        section.key = "profile/rule-groups";
        section.title = "Rule groups";
        section.footer = "The rules of the groups turned on here are added as routes when this profile connects. Domains are looked up when it connects.";
        for (const auto& group : sortedRuleGroups(*groups)) {
            // Copied because `group` belongs to the temporary sorted list, which ends with the
            // loop, while the row's callback lives on.
            std::string id = group.id;
            bool on = std::find(attached.begin(), attached.end(), id) != attached.end();
            section.rows.push_back(SwitchRow {
                .key = "profile/rule-group/" + id,
                .label = group.name,
                .footer = std::to_string(group.included.size()) + " included, " + std::to_string(group.excluded.size()) + " excluded",
                .value = on,
                .onChanged = [id](bool) {
                    // The list is read from the draft at the time of the tap, not from m_profile,
                    // so two quick taps build on each other. With ids {a, b}, tapping a gives {b};
                    // tapping it again gives {b, a}.
                    updateProfileDraft([&id](const Profile& profile) {
                        std::vector<std::string> ids = profile.ruleGroupIds();
                        auto found = std::find(ids.begin(), ids.end(), id);
                        // Takes out every occurrence, so a repeated id is turned off with one tap.
                        if (found != ids.end())
                            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
                        else
                            ids.push_back(id);
                        return profile.withRuleGroupIds(ids);
                    });
                },
            });
        }
        // The row's callback can outlive this build, so it carries the lifetime along and tests it
        // before using the pointer.
        ViewContext* self = &context;
        std::weak_ptr<const void> alive = context.lifetime();
        section.rows.push_back(ValueRow { .key = "profile/manage-rule-groups", .label = "Manage rule groups",
            .onTap = [self, alive] {
                if (alive.expired())
                    return;
                // The push is a task that is spawned, so the tap does not wait for the rule groups
                // page to close.
                if (CVRouter* router = navigatorOf(*self))
                    cv::spawn(router->pushAny("/settings/rule-groups"));
                else
                    navigateTo(CVLocation("/settings/rule-groups"));
            },
            .chevron = true });
        return sectionView(std::move(section));
    }

private:
    Profile m_profile;
};

// Carries the profile id and the module ids to mark at the start; everything that changes while
// editing lives in ProfileEditorState, the slots and the draft.
class ProfileEditorPage final : public StatefulView {
public:
    ProfileEditorPage(std::string profileId, std::set<std::string> marked)
        : StatefulView(ViewKey("profile-editor"))
        , m_profileId(std::move(profileId))
        , m_marked(std::move(marked))
    {
    }
    const std::string& profileId() const { return m_profileId; }
    const std::set<std::string>& marked() const { return m_marked; }
    std::unique_ptr<ViewStateBase> createState() const override;

private:
    std::string m_profileId;
    std::set<std::string> m_marked;
};

class ProfileEditorState final : public ViewState<ProfileEditorPage> {
public:
    void dispose() override
    {
        // The listener captures `this`, so the subscription has to end before the state goes away.
        m_pages.cancel();
        m_focus->dispose();
    }

    ViewRef build(ViewContext& context) override
    {
        // Starts with the ids the page was opened with; saveFromEditor replaces or clears them
        // later.
        ProblemSlot problems = stateSlot<std::set<std::string>>(context, view().marked());
        BusySlot busy = stateSlot<bool>(context, false);
        auto profiles = watchGlobal<ProfilesState>(context);
        auto draft = watchGlobal<ProfileDraft>(context);
        // Called on every build, but it subscribes just once.
        followPops(context);
        const std::string& id = view().profileId();

        // Uses the draft when it already belongs to this profile, otherwise makes the stored
        // profile the draft. m_left blocks that second step after the page was popped: resetting
        // the draft triggers another build of this watching page, which would load the draft right
        // back.
        std::optional<Profile> profile;
        if (draft->profile && draft->profile->id() == id)
            profile = draft->profile;
        else if (profiles->loaded && !m_left && stillShown(context))
            profile = loadProfileDraft(id);

        std::string title = localize("global.nouns.profile");
        // Once the profiles have loaded, a missing profile means the id is unknown or the page is
        // leaving, so "No content" is shown. Before that, it is a ring.
        if (!profile) {
            if (profiles->loaded)
                return pageView(AppPage { title, SectionList { { FormSection { .rows = { EmptyState { localize("global.nouns.no_content") } } } } } });
            auto ring = makeView<CVBox>(CVBox::Fields { .child = makeView<BusyRing>(32, localize("global.nouns.loading"), ViewKey("profile/loading")),
                .style = CVBoxStyle({ .padding = EdgeInsets::all(48), .centered = true }) });
            return makeView<AppPageFrame>(title, ring);
        }

        PageHandle page { &context, context.lifetime() };
        // Shared by the Save button, submitting the name field and the keyboard shortcut, so all
        // three pass the same busy test and checks.
        auto save = [page, problems, busy] {
            if (!page.alive.expired())
                cv::spawn(saveFromEditor(page, problems, busy));
        };
        auto cancel = [page] {
            if (!page.alive.expired())
                cancelEditor(*page.context);
        };

        std::vector<ViewRef> sections;
        // Each edit of the name goes straight into the draft, so a save started from this field
        // already sees the latest text.
        sections.push_back(sectionView(FormSection { .key = "profile/name-section", .title = localize("global.nouns.name"),
            .rows = { TextFieldRow { .key = "profile/name",
                .label = localize("global.nouns.name"),
                .value = profile->name(),
                .onChanged = [](const std::string& name) { updateProfileDraft([&name](const Profile& p) { return p.copyWith(cv::Value { { "name", name } }); }); },
                .placeholder = localize("placeholders.profile.name"),
                .onSubmitted = [save](const std::string&) { save(); } } } }));
        sections.push_back(moduleListSection(*profile, problems.value()));
        sections.push_back(makeView<ProfileRuleGroupsSection>(*profile));
        // The first switch shows the opposite of the stored setting: turned on, it passes false
        // for disconnecting on sleep. The second passes no value for the sleep setting and changes
        // the tunnel setting alone.
        sections.push_back(sectionView(FormSection { .key = "profile/behavior", .title = localize("modules.general.sections.behavior.header"),
            .rows = {
                SwitchRow { .key = "profile/keep-alive-on-sleep",
                    .label = localize("modules.general.rows.keep_alive_on_sleep"),
                    .footer = localize("modules.general.rows.keep_alive_on_sleep.footer"),
                    .value = !profile->disconnectsOnSleep(),
                    .onChanged = [](bool on) { updateProfileDraft([on](const Profile& p) { return p.withBehavior(!on); }); } },
                SwitchRow { .key = "profile/enforce-tunnel",
                    .label = localize("modules.general.rows.enforce_tunnel"),
                    .footer = localize("modules.general.rows.enforce_tunnel.footer"),
                    .value = profile->includesAllNetworks(),
                    .onChanged = [](bool on) { updateProfileDraft([on](const Profile& p) { return p.withBehavior(std::nullopt, on); }); } },
            } }));
        std::string profileId = profile->id();
        auto copy = std::make_shared<const FormView>(IconAction { std::string(kCopyIcon), "Copy",
            [page, profileId] {
                if (!page.alive.expired())
                    cv::spawn(copyAndNotify(*page.context, profileId));
            },
            std::nullopt, 18 });
        sections.push_back(sectionView(FormSection { .key = "profile/id-section",
            .rows = { ValueRow { .key = "profile/id", .label = "ID", .subtitle = profileId, .trailing = copy, .monospace = true } } }));
        // A new profile that exists only in the draft has nothing stored to delete, so it gets no
        // delete row.
        if (profiles->byId(id)) {
            // A copy for the callback, as `profile` is local to this build.
            Profile shown = *profile;
            sections.push_back(sectionView(FormSection { .key = "profile/delete-section",
                .rows = { ValueRow { .key = "views.profile.rows.delete_profile",
                    .label = localize("views.profile.rows.delete_profile"),
                    .onTap = [page, shown] {
                        if (!page.alive.expired())
                            cv::spawn(deleteFromEditor(page, shown));
                    },
                    .destructive = true } } }));
        }

        auto body = sectionColumn(std::move(sections));

        auto leading = makeView<CVBox>(CVBox::Fields { .child = barButton(localize("global.actions.cancel"), cancel, "profile/cancel", 400, context),
            .style = CVBoxStyle({ .alignment = Alignment { -1, 0 }, .minSize = Size { 96, 0 } }) });
        // The ring takes the place of Save while busy. The shortcut still works then, but
        // saveFromEditor returns at once.
        ViewRef trailing = busy.value() ? makeView<CVBox>(CVBox::Fields { .child = makeView<BusyRing>(20, localize("global.nouns.loading"), ViewKey("profile/saving")),
                                                .style = CVBoxStyle({ .padding = EdgeInsets { 12, 0, 12, 0 }, .centered = true }) })
                                        : barButton(localize("global.actions.save"), save, "profile/save", 600, context);
        watchProvider(busy);
        watchProvider(problems);
        auto frame = makeView<AppPageFrame>(title, body, leading, std::vector<ViewRef> { trailing });

        ProxyBehaviour keys;
        keys.focusNode = m_focus;
        // Returning true marks the key as handled. Both shortcuts act on the first press and
        // swallow the repeats, so holding Ctrl+S saves once instead of letting the repeats reach
        // other handlers.
        keys.onKey = [save, cancel](const KeyEvent& key) {
            if (key.kind == KeyEventKind::up)
                return false;
            if (key.logicalKey == Keys::escape && key.modifiers.none()) {
                if (key.kind == KeyEventKind::down)
                    cancel();
                return true;
            }
            // Both letter cases are accepted, so the shortcut also works with Shift or Caps Lock.
            bool s = key.logicalKey == 's' || key.logicalKey == 'S';
            if (s && (key.modifiers.control || key.modifiers.meta) && !key.modifiers.alt) {
                if (key.kind == KeyEventKind::down)
                    save();
                return true;
            }
            return false;
        };
        focusOnce(context);
        return makeView<ProxyView>(std::move(keys), frame);
    }

private:
    // Resets the draft once the page has left its navigator's stack, whatever popped it.
    void followPops(ViewContext& context)
    {
        // Set only after a router and a page key were found, so a build that lacks either leaves
        // it to a later build to subscribe.
        if (m_following)
            return;
        CVRouter* router = navigatorOf(context);
        std::string key = pageKeyOf(context);
        if (!router || key.empty())
            return;
        m_following = true;
        ViewContext* self = &context;
        std::weak_ptr<const void> alive = context.lifetime();
        // On each change of the stack, looks for this page's key. With a module page pushed on
        // top, the editor is still in the list and the draft stays; once its key is missing, the
        // draft is reset. The lifetime is tested before m_left because that read goes through
        // `this`.
        m_pages = router->pagesChanged().listen([this, router, key, self, alive](const int&) {
            if (alive.expired() || m_left)
                return;
            for (const auto& entry : router->pages())
                if (entry.page.key == key)
                    return;
            // Set before the reset, so that the build it triggers does not load the profile as the
            // draft again.
            m_left = true;
            resetProfileDraft();
            (void)self;
        });
    }

    // The page takes the keyboard focus once, unless something inside it already has it, so its keys
    // work before anything was clicked.
    void focusOnce(ViewContext& context)
    {
        // The callback holds its own reference, so the node still exists if the state is disposed
        // before the frame ends.
        std::shared_ptr<FocusNode> focus = m_focus;
        runOnceAfterFrame(context, [focus] {
            // Waits until after the frame because the node needs a widget inside a window; without
            // one, nothing is focused.
            GtkWidget* widget = focus->widget();
            GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
            if (!toplevel || !GTK_IS_WINDOW(toplevel))
                return;
            GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(toplevel));
            // Focus already inside the page, for example in the name field, is left where it is.
            if (!focused || !gtk_widget_is_ancestor(focused, widget))
                focus->requestFocus();
        });
    }

    std::shared_ptr<FocusNode> m_focus = std::make_shared<FocusNode>("profile-editor", true);
    cv::Subscription m_pages;
    bool m_following = false;
    // True once the page's key has gone from the navigator's stack; it is not set back.
    bool m_left = false;
};

// Defined here because make_unique needs the complete ProfileEditorState, which is declared after
// the page.
std::unique_ptr<ViewStateBase> ProfileEditorPage::createState() const { return std::make_unique<ProfileEditorState>(); }

} // namespace

ViewRef profileEditor(std::string profileId, std::set<std::string> markedModuleIds)
{
    return makeView<ProfileEditorPage>(std::move(profileId), std::move(markedModuleIds));
}

} // namespace kestrine
