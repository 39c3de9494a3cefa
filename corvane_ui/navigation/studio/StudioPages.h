#pragma once
// Studio page documents: pages described by a JSON node tree, their JSON form, and the two
// process-wide registries that hold them (generated pages compiled in, stored pages read once from
// the "corvane_pages" collection). No GTK include.
//
//     StudioPage page = parseStudioPage(cv::parseValue(text));
//     if (auto found = lookupStudioPage("/profiles/:id")) …

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv::ui {

enum class CVDeployTarget { web, phones, desktop, tvs, extensions, devices, headsets };
inline constexpr EnumTable<CVDeployTarget, 7> kDeployTargetNames { "CVDeployTarget",
    { { { CVDeployTarget::web, "web" }, { CVDeployTarget::phones, "phones" }, { CVDeployTarget::desktop, "desktop" },
        { CVDeployTarget::tvs, "tvs" }, { CVDeployTarget::extensions, "extensions" }, { CVDeployTarget::devices, "devices" },
        { CVDeployTarget::headsets, "headsets" } } } };

// One node of a studio tree. Immutable once made: changed trees are built as copies.
struct StudioNode {
    std::string id;
    std::string type;
    std::string layout = "list";
    // A map from text to any value.
    Value properties = Value::object();
    // A map, or none.
    std::optional<Value> action;
    // A map from a breakpoint name to a map of property overrides.
    Value breakpoints = Value::object();
    std::vector<StudioNode> children;
};

struct StudioPage {
    std::string route;
    std::string title;
    StudioNode root;
    // None: every target.
    std::optional<std::set<CVDeployTarget>> targets;
};
using StudioPageRef = std::shared_ptr<const StudioPage>;

// Node trees deeper than this fail to parse, so nothing recurses further over them.
inline constexpr int kMaxStudioNodeDepth = 128;

// "n" + microseconds since the epoch + "-" + a process-wide counter from 0.
std::string generateStudioNodeId();

// The node and page readers: a missing required key or a value of the wrong kind where a text, list
// or map is required is a FormatError (the document fails to parse).
StudioNode parseStudioNode(const Value& json);
StudioPage parseStudioPage(const Value& json);
// The writers, keys in document order, empty members left out.
Value studioNodeToJson(const StudioNode& node);
Value studioPageToJson(const StudioPage& page);

// The registries. Stored pages come before generated ones; a page is answered only when its targets
// allow the current deploy target.
StudioPageRef lookupStudioPage(const std::string& route);
// Replaces the generated registry with the documents that parse (keyed by their own route).
void loadGeneratedStudioPages(const std::vector<std::string>& documents);
// Completes when the loading of stored pages has ended (at once when it already has); concurrent
// callers share one loading.
Task<void> ensureStudioPagesLoaded();

// Waits for the studio pages, then rebuilds the view state behind `alive` if it is still mounted.
template <class State>
Task<void> rebuildWhenStudioPagesLoaded(std::weak_ptr<State*> alive)
{
    co_await ensureStudioPagesLoaded();
    if (auto state = alive.lock(); state && (*state)->mounted())
        (*state)->change([] { });
}
bool studioPagesLoaded();
// Routes whose documents changed; hosts and configuration readers listen (nothing publishes here).
Broadcast<std::string>& studioPageChanges();

// Where stored rows come from: maps from column name to value. The default ensures the pages
// collection and selects route and document from it through CV.Database.
using StudioPageRowSource = std::function<Task<std::vector<Value>>()>;
// An empty source restores the default.
void setStudioPageRowSource(StudioPageRowSource source);

// The device-signals record: the five platform signals of a television (all false on Linux).
struct CVDeviceSignals {
    bool televisionUiMode = false;
    bool leanbackFeature = false;
    bool televisionFeature = false;
    bool setTopBoxModel = false;
    bool televisionSystem = false;
};
CVDeviceSignals platformDeviceSignals();
bool isTvDevice(const CVDeviceSignals& signals);
bool isTvDevice();

CVDeployTarget deployTargetForPlatform(bool extensionHost, bool tv, const std::string& osName);
CVDeployTarget currentDeployTarget();

// Test access: empties both registries, clears the loaded flag and the memo, restores the row source.
void resetStudioPagesForTesting();

} // namespace cv::ui
