/*
 * Opens in-app routes and keeps one state object with their records, which the observable window
 * list and focused window publish. An open first reuses a record with the same target; otherwise
 * it asks the native binding for a window and turns the outcome into a degradation. The
 * degradation selects, through one table, the diagnostic code and the presentation, and a degraded
 * open is logged and then sent to the navigator. Without an attached router the record is still
 * made, but nothing navigates. The functions at the end classify a host by its system name,
 * signals and logical width.
 */
#include "corvane_ui/desktop/Windowing.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/diagnostics/DiagnosticCatalogue.h"
#include "corvane_core/logging/Logger.h"
#include "corvane_ui/desktop/WindowsState.h"

#include <array>

namespace cv {

namespace {

struct DegradationRow {
    // Null marks the row that is no degradation; degradationCode turns it into an empty optional.
    const char* code;
    CVWindowPresentation presentation;
};

// By position of CVWindowDegradation.
constexpr std::array<DegradationRow, 12> kDegradations { {
    { nullptr, CVWindowPresentation::window },
    { "CV-WINDOW-001", CVWindowPresentation::page },
    { "CV-WINDOW-002", CVWindowPresentation::page },
    { "CV-WINDOW-003", CVWindowPresentation::page },
    { "CV-WINDOW-004", CVWindowPresentation::page },
    { "CV-WINDOW-006", CVWindowPresentation::page },
    { "CV-WINDOW-005", CVWindowPresentation::page },
    { "CV-WINDOW-010", CVWindowPresentation::page },
    { "CV-WINDOW-013", CVWindowPresentation::window },
    { "CV-WINDOW-009", CVWindowPresentation::page },
    { "CV-WINDOW-007", CVWindowPresentation::page },
    { "CV-WINDOW-008", CVWindowPresentation::window },
} };

// The enum value is the index, so a new degradation needs its row at the same position; a value
// past the table makes at() throw std::out_of_range. For example, bindingRefused is position 5 and
// yields CV-WINDOW-006, while windowingDisabled is position 6 and yields CV-WINDOW-005.
const DegradationRow& rowOf(CVWindowDegradation degradation) { return kDegradations.at(static_cast<std::size_t>(degradation)); }

CVWindowingNavigator& navigator()
{
    static CVWindowingNavigator current;
    return current;
}

// The plain vector is the list that open searches and extends; openWindows is set from it after
// each addition, so the two must be changed together.
struct WindowingState {
    std::vector<CVWindowHandleRef> records;
    ObservableValue<std::vector<CVWindowHandleRef>> openWindows { {} };
    ObservableValue<CVWindowHandleRef> focusedWindow { nullptr };
};

std::unique_ptr<WindowingState>& stateSlot()
{
    // The slot is allocated once and never freed, so the records and their observables are not
    // destroyed during static destruction at exit. The inner pointer can still be replaced, which
    // is how the test reset works.
    static auto* slot = new std::unique_ptr<WindowingState>(std::make_unique<WindowingState>());
    return *slot;
}

WindowingState& state() { return *stateSlot(); }

bool routerAttached()
{
    auto& nav = navigator();
    // Both functions must be set before either is used, since calling an empty std::function
    // throws.
    return nav.routerAttached && nav.navigateTo && nav.routerAttached();
}

void presentInPlace(const std::string& target)
{
    if (routerAttached())
        navigator().navigateTo(target);
}

} // namespace

std::optional<std::string> degradationCode(CVWindowDegradation degradation)
{
    const char* code = rowOf(degradation).code;
    return code ? std::optional<std::string>(code) : std::nullopt;
}

CVWindowPresentation degradationPresentation(CVWindowDegradation degradation) { return rowOf(degradation).presentation; }

CVWindowCapabilities windowCapabilitiesFor() { return { .canOpenWindows = hasNativeBinding("window.open") }; }

void setWindowingNavigator(CVWindowingNavigator next) { navigator() = std::move(next); }

Task<void> CVWindowing::show()
{
    Task<bool> shown = callNativeBinding<bool>("window.show");
    co_await shown;
}

ObservableValue<std::vector<CVWindowHandleRef>>& CVWindowing::openWindows() { return state().openWindows; }

ObservableValue<CVWindowHandleRef>& CVWindowing::focusedWindow() { return state().focusedWindow; }

// Destroys the old state, so references taken earlier from openWindows() or focusedWindow() must
// not be used afterwards.
void CVWindowing::resetForTesting() { stateSlot() = std::make_unique<WindowingState>(); }

namespace {

// The defaults are the answer for a platform that cannot open windows. A native id is present
// exactly when the degradation is none.
struct Decision {
    CVWindowDegradation degradation = CVWindowDegradation::capabilityUnsupported;
    std::optional<std::string> nativeId;
};

Task<Decision> decide(std::string target)
{
    Decision out;
    if (!windowCapabilitiesFor().canOpenWindows)
        co_return out;
    if (!hasNativeBinding("window.open")) {
        out.degradation = CVWindowDegradation::bindingRefused;
        co_return out;
    }
    Value argument = Value::object();
    argument["route"] = target;
    argument["kind"] = "regular";
    argument["title"] = nullptr;
    argument["width"] = nullptr;
    argument["height"] = nullptr;
    // Three outcomes: an id means a real window, no id means platformRefused (CV-WINDOW-004), and
    // an exception means bindingRefused (CV-WINDOW-006). Nothing thrown by the binding leaves this
    // block, so the open goes on and falls back to a page.
    try {
        Task<std::optional<std::string>> asked = lookupNativeBinding<std::string>("window.open", std::move(argument));
        out.nativeId = co_await asked;
        out.degradation = out.nativeId ? CVWindowDegradation::none : CVWindowDegradation::platformRefused;
    } catch (...) {
        out.nativeId.reset();
        out.degradation = CVWindowDegradation::bindingRefused;
    }
    co_return out;
}

} // namespace

Task<CVWindowHandleRef> CVWindowing::open(std::string target)
{
    // Targets are compared as exact text, so "/a" and "/a?x=1" get separate records.
    for (auto& record : state().records) {
        if (record->target != target)
            continue;
        // Asked again: present it again, so a route handed over a second time shows.
        if (record->presentation == CVWindowPresentation::page)
            presentInPlace(target);
        co_return record;
    }
    auto& monitor = CVWindowPerformanceMonitor::instance();
    std::int64_t start = monitor.nowMicros();
    Task<Decision> deciding = decide(target);
    Decision decision = co_await deciding;

    auto record = std::make_shared<CVWindowHandle>();
    record->target = target;
    record->presentation = degradationPresentation(decision.degradation);
    record->nativeId = decision.nativeId;
    record->external = true;

    // The state is fetched after the await, so no reference to it is held while the coroutine is
    // suspended.
    auto& s = state();
    s.records.push_back(record);
    s.openWindows.set(s.records);
    // Only an empty focus is filled, so later opens leave the first record in place.
    if (!s.focusedWindow.value())
        s.focusedWindow.set(record);

    // Without "window.open", decide answers capabilityUnsupported: the record is a page, receives
    // CV-WINDOW-001, and the router then goes to the target.
    if (decision.degradation != CVWindowDegradation::none) {
        Task<void> recorded = recordWindowDegradation(record, decision.degradation);
        co_await recorded;
        presentInPlace(target);
    }
    // Set after the degradation is recorded, so whoever sees ready also finds the codes filled in.
    record->lifecycle.set(CVWindowLifecycle::ready);
    monitor.recordOpen(start, degradationCode(decision.degradation), target, record->presentation != CVWindowPresentation::window);
    co_return record;
}

Task<void> recordWindowDegradation(CVWindowHandleRef handle, CVWindowDegradation degradation)
{
    if (auto code = degradationCode(degradation)) {
        // The code is added once, but the log entry below is written on each call.
        if (std::find(handle->codes.begin(), handle->codes.end(), *code) == handle->codes.end())
            handle->codes.push_back(*code);
    }
    try {
        logWindowDegradation(*handle, degradation);
    } catch (...) {
        // A log that cannot be written does not stop the open.
    }
    co_return;
}

void logWindowDegradation(const CVWindowHandle& handle, CVWindowDegradation degradation)
{
    // The presentation is taken from the degradation's row, not from the handle. CV-WINDOW-001
    // gives "CV-WINDOW-001  Window request presented as page."
    std::string presented(kWindowPresentationNames.name(degradationPresentation(degradation)));
    std::string message = degradationCode(degradation).value_or("") + "  Window request presented as " + presented + ".";
    Value context = Value::object();
    context["route"] = handle.target;
    context["requested"] = "regular";
    context["presented"] = presented;
    context["reason"] = windowDegradationReason(degradation);
    logMessage(message, { .level = logLevelFromText(windowDegradationLevel(degradation)), .tag = "corvane.windowing", .context = context });
}

std::string windowDegradationReason(CVWindowDegradation degradation)
{
    auto code = degradationCode(degradation);
    if (!code)
        return "a window was created";
    auto entry = findDiagnosticCode(*code);
    // A code the catalogue does not know still gets a general reason, so the log entry is never
    // without one.
    return entry ? std::string(entry->summary) : "the window request degraded";
}

std::string windowDegradationLevel(CVWindowDegradation degradation)
{
    auto code = degradationCode(degradation);
    if (!code)
        return "debug";
    auto entry = findDiagnosticCode(*code);
    // The fallback "warning" is text for logLevelFromText, which maps it to warn.
    return entry ? std::string(entry->level) : "warning";
}

CVLogLevel logLevelFromText(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    auto last = text.find_last_not_of(" \t\r\n");
    // Blank text has no first character to keep and becomes an empty name instead of a substr call
    // that would throw. "  Warning " is trimmed and lowered to "warning", which gives warn.
    std::string name = first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (auto level = kLogLevelNames.parse(name))
        return *level;
    if (name == "warning")
        return CVLogLevel::warn;
    if (name == "verbose")
        return CVLogLevel::trace;
    return CVLogLevel::info;
}

Task<void> openRequestedRoute(std::string route)
{
    // The local service object lives in this coroutine's frame, so it outlasts the awaited open;
    // the records themselves are in the shared state.
    CVWindowing windowing;
    Task<CVWindowHandleRef> opened = windowing.open(std::move(route));
    co_await opened;
}

std::string widthClassFor(const CVHostDescription& host)
{
    // A missing view or a ratio of zero or less gives width 0 and so "mobile", without a division.
    // A physical width of 1920 at ratio 2 is 960 logical, which is "tablet".
    double width = host.hasView && host.devicePixelRatio > 0 ? host.physicalWidth / host.devicePixelRatio : 0;
    if (width >= 1200)
        return "desktop";
    if (width >= 840)
        return "tablet";
    return "mobile";
}

// The order of the tests decides: the first match wins. A browser on a Linux machine is "web"
// because that flag is read before the desktop names, and a TV signal outranks both. System names
// are matched in lower case only.
std::string formFactorFor(const CVHostDescription& host)
{
    const std::string& name = host.systemName;
    if (name == "horizon" || name == "visionos")
        return "headset";
    for (auto tv : { "tvos", "appletv", "androidtv", "tizen", "webos", "fireos" })
        if (name == tv)
            return "tv";
    if (host.tvSignal)
        return "tv";
    if (name.find("watch") != std::string::npos)
        return "watch";
    if (host.web)
        return "web";
    if (name == "linux" || name == "macos" || name == "windows")
        return "desktop";
    // Reached only by systems not named above, so even a width of 1300 gives "tablet", not
    // "desktop". Width comes before the fold: a folding device is "tablet" at 900 and "foldable"
    // at 600.
    auto width = widthClassFor(host);
    if (width == "desktop" || width == "tablet")
        return "tablet";
    if (host.viewHasFold)
        return "foldable";
    return "phone";
}

} // namespace cv
