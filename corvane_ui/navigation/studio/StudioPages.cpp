/*
 * Parses and writes studio page documents and keeps the registries that lookups read. Generated
 * pages are replaced as a set; stored pages are read from the row source through one shared task
 * and join the registry after the rows have been read. A lookup prefers a stored page to a
 * generated one, then checks it against the current deploy target. Parse errors are thrown as
 * FormatError, and both loaders catch them per document, so one unusable document does not hide
 * the others.
 */
#include "corvane_ui/navigation/studio/StudioPages.h"

#include "corvane_ui/navigation/core/Navigation.h"

#include "corvane_core/database/Database.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace cv::ui {

namespace {

struct StudioRegistries {
    std::map<std::string, StudioPageRef> generated;
    std::map<std::string, StudioPageRef> stored;
    bool loaded = false;
    std::unique_ptr<SharedTask<void>> loading;
    StudioPageRowSource rowSource;
    Broadcast<std::string> changes;
};

// The instance is built on the first call, so it does not depend on the order in which other
// statics are set up.
StudioRegistries& studioRegistries()
{
    static StudioRegistries instance;
    return instance;
}

std::uint64_t& nodeIdCounter()
{
    static std::uint64_t counter = 0;
    return counter;
}

[[noreturn]] void documentError(const std::string& message) { throw FormatError("Invalid studio document: " + message); }

// Answers a pointer into the map, so the map must outlive its use. An absent key gives nullptr,
// while a value that is not text throws.
const std::string* optionalText(const Value& map, const char* key)
{
    const Value* member = findMember(map, key);
    if (!member)
        return nullptr;
    if (!member->is_string())
        documentError(std::string("\"") + key + "\" must be text");
    return &member->get_ref<const std::string&>();
}

// Builds a node and its subtree. A missing type, and an id, type, layout or children of the wrong
// kind, are errors; properties, an action or breakpoints that are not maps are ignored and leave
// the node's defaults.
StudioNode parseNodeAt(const Value& json, int depth)
{
    if (!json.is_object())
        documentError("a node must be an object");
    // The root is at depth 1, so the limit is the number of levels allowed. The check runs before
    // the children are visited, which also bounds the recursion.
    if (depth > kMaxStudioNodeDepth)
        documentError("the node tree is deeper than " + std::to_string(kMaxStudioNodeDepth) + " levels");
    StudioNode node;
    const std::string* id = optionalText(json, "id");
    node.id = id ? *id : generateStudioNodeId();
    const std::string* type = optionalText(json, "type");
    if (!type)
        documentError("a node needs a \"type\"");
    node.type = *type;
    if (const std::string* layout = optionalText(json, "layout"))
        node.layout = *layout;
    if (const Value* properties = findMember(json, "properties"); properties && properties->is_object())
        node.properties = *properties;
    if (const Value* action = findMember(json, "action"); action && action->is_object())
        node.action = *action;
    if (const Value* breakpoints = findMember(json, "breakpoints"); breakpoints && breakpoints->is_object()) {
        // Keys of a parsed map are always text.
        for (auto& [name, overrides] : breakpoints->items())
            if (overrides.is_object())
                node.breakpoints[name] = overrides;
    }
    if (const Value* children = findMember(json, "children")) {
        if (!children->is_array())
            documentError("\"children\" must be a list");
        node.children.reserve(children->size());
        for (auto& child : *children)
            node.children.push_back(parseNodeAt(child, depth + 1));
    }
    return node;
}

// A row's route as a warning may name it: its text, or a short JSON form of another value.
std::string routeForReport(const Value* route)
{
    if (!route)
        return "(none)";
    std::string text = route->is_string() ? route->get<std::string>() : dumpValue(*route);
    constexpr std::size_t kLimit = 200;
    if (text.size() > kLimit)
        text = text.substr(0, kLimit) + "…";
    return text;
}

void warnSkippedRow(const Value* route, const std::string& reason)
{
    std::string name = routeForReport(route);
    logMessage("Skipped the stored studio page \"" + name + "\": " + reason + ".",
        { .level = CVLogLevel::warn, .tag = "corvane.studio", .context = { { "route", name } } });
}

// The page of one stored row, or none (with one warning) when the row is unusable.
StudioPageRef pageOfRow(const Value& row)
{
    const Value* route = findMember(row, "route");
    if (!route || !route->is_string()) {
        warnSkippedRow(route, "its route is not text");
        return nullptr;
    }
    const Value* document = findMember(row, "document");
    if (!document || !document->is_string()) {
        warnSkippedRow(route, "its document is not text");
        return nullptr;
    }
    Value json;
    try {
        json = parseValue(document->get_ref<const std::string&>());
    } catch (const std::exception&) {
        // The parser's message quotes the document, which the log must not hold.
        warnSkippedRow(route, "its document is not JSON");
        return nullptr;
    }
    try {
        return std::make_shared<const StudioPage>(parseStudioPage(json));
    } catch (const FormatError& error) {
        // The messages made by documentError hold fixed words, key names and the depth limit, so
        // quoting one keeps the document's content out of the log.
        warnSkippedRow(route, "its document is not a studio page (" + error.message() + ")");
        return nullptr;
    }
}

Task<std::vector<Value>> defaultStoredRows()
{
    // Without an adapter no page is stored; asking would only fail as a whole.
    if (!CVDatabase::hasAdapter())
        co_return std::vector<Value>();
    co_await ensurePagesCollection();
    std::string collection = pagesCollection().name;
    std::vector<std::string> fields { "route", "document" };
    std::vector<Value> rows = co_await buildSelect(database(), std::move(collection), std::move(fields));
    co_return rows;
}

// Collects the pages in a map of its own and hands them over at the end, so lookups made meanwhile
// do not see a half-loaded set. The source is taken by value because the coroutine can outlive the
// caller's copy.
Task<void> loadStoredPages(StudioPageRowSource source)
{
    std::map<std::string, StudioPageRef> pages;
    try {
        std::vector<Value> rows = co_await source();
        // Pages are keyed by the row's route, not by the one inside the document, and of two
        // usable rows with the same route the later wins. pageOfRow has already checked that the
        // route is present and text, which indexing a const row needs.
        for (const Value& row : rows)
            if (StudioPageRef page = pageOfRow(row))
                pages[row["route"].get<std::string>()] = std::move(page);
    } catch (...) {
        // A source that fails as a whole (no database adapter) ends the loading without report.
        pages.clear();
    }
    auto& state = studioRegistries();
    // emplace leaves a route that is already in the registry as it is.
    for (auto& [route, page] : pages)
        state.stored.emplace(route, std::move(page));
    // Set after a failed load as well, so a failing source is not asked again.
    state.loaded = true;
}

Task<void> alreadyLoaded() { co_return; }

} // namespace

std::string generateStudioNodeId()
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The counter keeps ids apart within one microsecond: the first two calls, both at microsecond
    // 5, would give "n5-0" and "n5-1".
    return "n" + std::to_string(micros) + "-" + std::to_string(nodeIdCounter()++);
}

StudioNode parseStudioNode(const Value& json) { return parseNodeAt(json, 1); }

StudioPage parseStudioPage(const Value& json)
{
    if (!json.is_object())
        documentError("a page must be an object");
    StudioPage page;
    const std::string* route = optionalText(json, "route");
    if (!route)
        documentError("a page needs a \"route\"");
    page.route = *route;
    if (const std::string* title = optionalText(json, "title"))
        page.title = *title;
    const Value* root = findMember(json, "root");
    if (!root)
        documentError("a page needs a \"root\"");
    page.root = parseStudioNode(*root);
    // Without a list the page is not restricted. With one, unknown names are dropped but the
    // restriction stays: a list of unknown names only gives an empty set, and lookupStudioPage
    // then answers the page for no target.
    if (const Value* targets = findMember(json, "targets"); targets && targets->is_array()) {
        std::set<CVDeployTarget> set;
        for (auto& entry : *targets)
            if (entry.is_string())
                if (auto target = kDeployTargetNames.parse(entry.get_ref<const std::string&>()))
                    set.insert(*target);
        page.targets = std::move(set);
    }
    return page;
}

Value studioNodeToJson(const StudioNode& node)
{
    Value json = Value::object();
    json["id"] = node.id;
    json["type"] = node.type;
    json["layout"] = node.layout;
    // Empty properties, breakpoints and children are left out, while the layout is written even
    // when it is empty.
    if (!node.properties.empty())
        json["properties"] = node.properties;
    if (node.action)
        json["action"] = *node.action;
    if (!node.breakpoints.empty())
        json["breakpoints"] = node.breakpoints;
    if (!node.children.empty()) {
        Value children = Value::array();
        for (auto& child : node.children)
            children.push_back(studioNodeToJson(child));
        json["children"] = std::move(children);
    }
    return json;
}

Value studioPageToJson(const StudioPage& page)
{
    Value json = Value::object();
    json["route"] = page.route;
    json["title"] = page.title;
    json["root"] = studioNodeToJson(page.root);
    // An empty set is written as an empty list, because leaving it out would turn a page for no
    // target into a page for all of them. The names follow the order of the table, not that of the
    // document read.
    if (page.targets) {
        Value names = Value::array();
        for (CVDeployTarget target : kDeployTargetNames.values())
            if (page.targets->count(target))
                names.push_back(std::string(kDeployTargetNames.name(target)));
        json["targets"] = std::move(names);
    }
    return json;
}

StudioPageRef lookupStudioPage(const std::string& route)
{
    auto& state = studioRegistries();
    StudioPageRef page;
    // The choice is made by route alone, before the targets are checked: a stored page that
    // excludes the current target also hides a generated page of the same route.
    if (auto stored = state.stored.find(route); stored != state.stored.end())
        page = stored->second;
    else if (auto generated = state.generated.find(route); generated != state.generated.end())
        page = generated->second;
    if (!page)
        return nullptr;
    if (page->targets && !page->targets->count(currentDeployTarget()))
        return nullptr;
    return page;
}

void loadGeneratedStudioPages(const std::vector<std::string>& documents)
{
    std::map<std::string, StudioPageRef> pages;
    for (const std::string& text : documents) {
        try {
            Value json = parseValue(text);
            if (!json.is_object())
                continue;
            auto page = std::make_shared<const StudioPage>(parseStudioPage(json));
            // Keyed by the document's own route; a later document with the same route replaces the
            // earlier one.
            pages[page->route] = page;
        } catch (const std::exception&) {
            // A generated document that does not parse is skipped alone.
        }
    }
    // The whole set is replaced, so pages missing from the new documents can no longer be looked
    // up, though references already handed out keep theirs alive.
    studioRegistries().generated = std::move(pages);
}

Task<void> ensureStudioPagesLoaded()
{
    auto& state = studioRegistries();
    // The finished task is let go by the next call after loading, not by the loading itself, which
    // is still running when it sets the flag.
    if (state.loaded) {
        state.loading.reset();
        return alreadyLoaded();
    }
    // The first caller fixes the source and later callers share its task, so the rows are read
    // once even when several hosts wait. A source set after this point does not affect the load
    // under way.
    if (!state.loading) {
        StudioPageRowSource source = state.rowSource ? state.rowSource : StudioPageRowSource(defaultStoredRows);
        state.loading = std::make_unique<SharedTask<void>>([source] { return loadStoredPages(source); });
    }
    return state.loading->get();
}

bool studioPagesLoaded() { return studioRegistries().loaded; }

Broadcast<std::string>& studioPageChanges() { return studioRegistries().changes; }

void setStudioPageRowSource(StudioPageRowSource source) { studioRegistries().rowSource = std::move(source); }

CVDeviceSignals platformDeviceSignals()
{
    // No Linux desktop reports itself as a television.
    return {};
}

bool isTvDevice(const CVDeviceSignals& signals)
{
    return signals.televisionUiMode || signals.leanbackFeature || signals.televisionFeature || signals.setTopBoxModel
        || signals.televisionSystem;
}

bool isTvDevice() { return isTvDevice(platformDeviceSignals()); }

// The first test that matches wins, so their order matters: "android" gives tvs when tv is set and
// phones otherwise. The extension flag counts only for "web", and a name in no list, such as
// "freebsd", gives devices.
CVDeployTarget deployTargetForPlatform(bool extensionHost, bool tv, const std::string& osName)
{
    auto among = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (osName == name)
                return true;
        return false;
    };
    if (tv)
        return CVDeployTarget::tvs;
    if (among({ "horizon", "visionos" }))
        return CVDeployTarget::headsets;
    if (osName == "web")
        return extensionHost ? CVDeployTarget::extensions : CVDeployTarget::web;
    if (among({ "android", "fireos", "ios" }))
        return CVDeployTarget::phones;
    if (among({ "macos", "windows", "linux" }))
        return CVDeployTarget::desktop;
    if (among({ "tizen", "tizenos", "webos", "tvos", "appletv", "androidtv", "amazon" }))
        return CVDeployTarget::tvs;
    return CVDeployTarget::devices;
}

CVDeployTarget currentDeployTarget()
{
    bool extensionHost = hasHostIntegration("chromium-extension") || hasHostIntegration("firefox-extension");
    // The system name is fixed here, so the answer is desktop unless a television signal is set.
    return deployTargetForPlatform(extensionHost, isTvDevice(), "linux");
}

void resetStudioPagesForTesting()
{
    // The change broadcast and the node id counter are left alone, so listeners stay subscribed
    // and the counter part of new ids does not start over.
    auto& state = studioRegistries();
    state.generated.clear();
    state.stored.clear();
    state.loaded = false;
    state.loading.reset();
    state.rowSource = {};
}

} // namespace cv::ui
