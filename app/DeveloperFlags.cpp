/*
 * Splits the command line into developer flags and ordinary arguments, then, once the boot has
 * run, carries out one flag's scenario and ends the process through a stored quit callback. A
 * scenario is a chain of callbacks, not a blocking loop: a step looks at the widgets or the
 * profile state, and if its condition doesn't hold yet it registers itself again for the next
 * frame or a short timer. Results go to stdout as one JSON line, error texts to stderr.
 */
#include "app/DeveloperFlags.h"

#include "app/model/AppGlobals.h"
#include "app/model/ProfilesState.h"
#include "app/screens/home/ProfileSearch.h"
#include "app/screens/home/TunnelActionQueue.h"
#include "app/tunnel/TunnelController.h"
#include "corvane_core/run/Run.h"
#include "corvane_core/support/Lifecycle.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/RootWindowHost.h"

#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrine {

namespace {

// Empty until runDeveloperFlags fills it; calling quit() before that would throw
// std::bad_function_call.
std::function<void(int)>& quitHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void quit(int code) { quitHook()(code); }

bool storedProfilesRead()
{
    auto profiles = globalInstanceOrNull<ProfilesState>();
    return profiles && profiles->loaded;
}

bool appReady() { return cv::appLifecycle().value() == cv::CVAppLifecycle::ready; }

// Runs `then` at the end of the first frame drawn once the app is ready with the stored profiles
// read. A frame is built and painted in one turn of the loop, so the state at its end is the one it
// was built with.
void afterReadyFrame(std::function<void()> then)
{
    cv::ui::RootWindowHost::instance().afterNextFrame([then = std::move(then)] {
        // A frame that came too early hands a copy of `then` to another round, so the wait goes on
        // until both conditions hold at the end of the same frame.
        if (appReady() && storedProfilesRead())
            then();
        else
            afterReadyFrame(then);
    });
}

void printLine(const cv::Value& line)
{
    std::printf("%s\n", cv::dumpValue(line).c_str());
    // Stdout into a pipe is fully buffered; the flush gets the line to the reading script before
    // the process starts to quit.
    std::fflush(stdout);
}

GtkWidget* widgetNamed(const char* name)
{
    GtkWidget* root = cv::ui::RootWindowHost::instance().rootWindow();
    if (!root)
        return nullptr;
    return cv::ui::firstWidgetBelow(root, [name](GtkWidget* widget) { return std::strcmp(gtk_widget_get_name(widget), name) == 0; });
}

// --exit-when-profiles ----------------------------------------------------------------------------

std::size_t storedProfileCount()
{
    auto profiles = globalInstanceOrNull<ProfilesState>();
    return profiles ? profiles->profiles.size() : 0;
}

bool offersClick(GtkWidget* widget)
{
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    return accessible && ATK_IS_ACTION(accessible) && atk_action_get_n_actions(ATK_ACTION(accessible)) > 0;
}

// Presses the open-file page's "Import" through its accessible action (the control is the view's
// widget, one inside it or one around it); false while the page shows no such button.
bool pressOpenFileImport()
{
    GtkWidget* button = widgetNamed("open-file/import");
    if (!button)
        return false;
    GtkWidget* control = cv::ui::firstWidgetBelow(button, offersClick);
    // Only when nothing in the button's own subtree takes a click does the search climb; setting
    // control ends the loop, so the nearest clickable ancestor wins.
    for (GtkWidget* above = gtk_widget_get_parent(button); !control && above; above = gtk_widget_get_parent(above))
        if (offersClick(above))
            control = above;
    return control && atk_action_do_action(ATK_ACTION(gtk_widget_get_accessible(control)), 0);
}

// When "Import" was pressed: the import's time runs from there.
std::optional<std::chrono::steady_clock::time_point>& importPressed()
{
    static std::optional<std::chrono::steady_clock::time_point> pressed;
    return pressed;
}

void quitWithProfileCount(int code)
{
    cv::Value line { { "profiles", storedProfileCount() } };
    if (auto pressed = importPressed())
        line["importMicroseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *pressed).count();
    printLine(line);
    quit(code);
}

void waitForImport(std::size_t wanted);

// Until the import was pressed: a look after every frame, as afterReadyFrame takes.
void waitForProfiles(std::size_t wanted, bool reached)
{
    // The count was met at the end of an earlier frame; this call comes one frame later, so that
    // those profiles can be drawn first.
    if (reached) {
        quitWithProfileCount(0);
        return;
    }
    // The loaded check matters for a count of 0: the size test alone, 0 >= 0, would pass before
    // the stored profiles were read.
    if (appReady() && storedProfilesRead() && storedProfileCount() >= wanted) {
        cv::ui::RootWindowHost::instance().afterNextFrame([wanted] { waitForProfiles(wanted, true); });
        return;
    }
    // A press that succeeds moves the wait to waitForImport for good, which is what keeps Import
    // from being pressed a second time.
    if (appReady() && pressOpenFileImport()) {
        importPressed() = std::chrono::steady_clock::now();
        waitForImport(wanted);
        return;
    }
    cv::ui::RootWindowHost::instance().afterNextFrame([wanted] { waitForProfiles(wanted, false); });
}

// While the import runs: a look every millisecond, which asks for no frames of its own.
void waitForImport(std::size_t wanted)
{
    // Tested before the result page, so an import that stored enough profiles ends with 0 even if
    // its result is already showing.
    if (storedProfileCount() >= wanted) {
        cv::ui::RootWindowHost::instance().afterNextFrame([] { quitWithProfileCount(0); });
        return;
    }
    // The page shows the import's outcome only after the profiles it stored were registered.
    if (widgetNamed("open-file/result")) {
        quitWithProfileCount(1);
        return;
    }
    cv::scheduler().schedule(std::chrono::milliseconds(1), [wanted] { waitForImport(wanted); });
}

// --bench-search ----------------------------------------------------------------------------------

constexpr int kSearchRounds = 15;
constexpr auto kSearchPause = std::chrono::milliseconds(50);

struct SearchBench {
    std::string query;
    std::vector<long long> samples;
    std::chrono::steady_clock::time_point start;
};

std::string searchFieldText()
{
    GtkWidget* field = widgetNamed("home/search");
    return field && GTK_IS_ENTRY(field) ? gtk_entry_get_text(GTK_ENTRY(field)) : std::string();
}

void finishSearchBench(const std::shared_ptr<SearchBench>& bench)
{
    std::vector<long long> sorted = bench->samples;
    std::sort(sorted.begin(), sorted.end());
    std::size_t middle = sorted.size() / 2;
    // For the 15 rounds middle is 7, the eighth smallest sample; an even count such as 4 would
    // average sorted[1] and sorted[2].
    long long median = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    auto state = globalInstance<ProfilesState>();
    ProfilesState searched { state->profiles, state->loaded, bench->query };
    printLine(cv::Value { { "query", bench->query }, { "medianMicroseconds", median }, { "rounds", sorted.size() },
        { "shown", filterProfilesByQuery(searched).size() }, { "profiles", state->profiles.size() } });
    quit(0);
}

void timeSearch(std::shared_ptr<SearchBench> bench);

// After the blank text was set back: the list of all profiles is drawn.
void searchCleared(std::shared_ptr<SearchBench> bench)
{
    if (!searchFieldText().empty()) {
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchCleared(bench); });
        return;
    }
    cv::scheduler().schedule(kSearchPause, [bench] { timeSearch(bench); });
}

// The end of a frame after the query was set: the sample when the page rebuilt with it.
void searchShown(std::shared_ptr<SearchBench> bench)
{
    // Read before the widget lookup so that its cost stays out of the sample. If the page has not
    // rebuilt yet, this value is dropped and a later frame supplies the end.
    auto end = std::chrono::steady_clock::now();
    if (searchFieldText() != bench->query) {
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchShown(bench); });
        return;
    }
    bench->samples.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - bench->start).count());
    if (int(bench->samples.size()) >= kSearchRounds) {
        finishSearchBench(bench);
        return;
    }
    // The blank text must be on screen before the next round: otherwise the field would still hold
    // the query, and searchShown could accept a frame drawn before the rebuild.
    cv::scheduler().schedule(kSearchPause, [bench] {
        setProfileSearchQuery("");
        cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchCleared(bench); });
    });
}

void timeSearch(std::shared_ptr<SearchBench> bench)
{
    bench->start = std::chrono::steady_clock::now();
    setProfileSearchQuery(bench->query);
    cv::ui::RootWindowHost::instance().afterNextFrame([bench] { searchShown(bench); });
}

void startSearchBench(std::string query)
{
    // The home page shows its search field only over stored profiles.
    if (!widgetNamed("home/search")) {
        std::fprintf(stderr, "kestrine: --bench-search: the window shows no search field\n");
        quit(1);
        return;
    }
    auto bench = std::make_shared<SearchBench>();
    bench->query = std::move(query);
    cv::scheduler().schedule(kSearchPause, [bench] { timeSearch(bench); });
}

// --bench-rest -----------------------------------------------------------------------------------

struct RestSample {
    long long ticks = 0;
    long long switches = 0;
    long long voluntary = 0;
};

RestSample restSample()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    long hertz = sysconf(_SC_CLK_TCK);
    // At 100 ticks per second, 2 s and 345678 µs give 200 + 34 = 234; the fraction is cut off, for
    // user and system time separately.
    auto ticksOf = [hertz](const timeval& time) { return (long long)time.tv_sec * hertz + (long long)time.tv_usec * hertz / 1000000; };
    return RestSample { ticksOf(usage.ru_utime) + ticksOf(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_nvcsw };
}

struct RestBench {
    double seconds = 60;
    RestSample start;
    long dataEvents = 0;
    // Turns true once and stays so; it stops a second measurement from starting and tells the 60 s
    // timer that the tunnel came up.
    bool measuring = false;
    cv::Subscription states;
};

void startRestBench(double seconds)
{
    auto profiles = globalInstanceOrNull<ProfilesState>();
    if (!profiles || profiles->profiles.empty()) {
        std::fprintf(stderr, "kestrine: --bench-rest: no profile is stored\n");
        quit(1);
        return;
    }
    auto bench = std::make_shared<RestBench>();
    bench->seconds = seconds;
    // The listener holds the bench only weakly, since the bench itself holds the listener's
    // subscription; the timers below are what keep the bench alive.
    std::weak_ptr<RestBench> weak = bench;
    bench->states = tunnelStatePublications().listen([weak](const std::shared_ptr<const TunnelState>& state) {
        auto held = weak.lock();
        // Being connected is not enough: with received and sent both 0 no traffic has been counted
        // yet, and the publication is ignored.
        if (!held || state->status != TunnelStatus::connected || state->received + state->sent == 0)
            return;
        ++held->dataEvents;
        if (held->measuring)
            return;
        // Up, with its first count: the rest begins.
        held->measuring = true;
        // The publication that starts the measurement was just counted, so the counter goes back
        // to 0; five more during the window give dataEvents 5.
        held->dataEvents = 0;
        held->start = restSample();
        auto delay = std::chrono::duration_cast<cv::Duration>(std::chrono::duration<double>(held->seconds));
        cv::scheduler().schedule(delay, [held] {
            RestSample end = restSample();
            auto profiles = globalInstanceOrNull<ProfilesState>();
            printLine(cv::Value { { "ticks", end.ticks - held->start.ticks }, { "switches", end.switches - held->start.switches },
                { "voluntarySwitches", end.voluntary - held->start.voluntary },
                { "seconds", held->seconds }, { "profiles", profiles ? profiles->profiles.size() : 0 }, { "dataEvents", held->dataEvents } });
            held->states.cancel();
            quit(0);
        });
    });
    cv::spawn(tunnelActionQueue().connect(profiles->profiles.front()));
    // Keeps the bench alive for the first 60 s. With the tunnel up after 5 s and SECONDS at 120,
    // this timer fires in mid-measurement and does nothing; the measuring timer's own pointer
    // carries the bench on to the end.
    cv::scheduler().schedule(std::chrono::seconds(60), [bench] {
        if (bench->measuring)
            return;
        std::fprintf(stderr, "kestrine: --bench-rest: the tunnel did not come up: %s\n", currentTunnelState().text().c_str());
        quit(1);
    });
}

// --exit-when-text ---------------------------------------------------------------------------------

bool showsTextBeginning(const std::string& prefix)
{
    GtkWidget* root = cv::ui::RootWindowHost::instance().rootWindow();
    return root && cv::ui::firstWidgetBelow(root, [&prefix](GtkWidget* widget) {
        // Only mapped labels count, so text in a hidden part of the window doesn't match. rfind
        // with position 0 looks at the start alone: "Nothing" matches "Nothing is at", but "is at"
        // does not.
        return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && cv::ui::labelText(GTK_LABEL(widget)).rfind(prefix, 0) == 0;
    });
}

void waitForText(std::string prefix)
{
    afterReadyFrame([prefix] {
        if (!showsTextBeginning(prefix)) {
            waitForText(prefix);
            return;
        }
        printLine(cv::Value { { "shown", true } });
        quit(0);
    });
}

} // namespace

// argv[0] is skipped and appears in neither output. A repeated flag overwrites its earlier value,
// and on a refusal the flags read so far stay set.
std::optional<int> takeDeveloperFlags(int argc, char** argv, DeveloperFlags& flags, std::vector<std::string>& arguments)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit-when-ready") == 0) {
            flags.exitWhenReady = true;
        } else if (std::strcmp(argv[i], "--exit-when-profiles") == 0) {
            const char* count = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            unsigned long long wanted = std::strtoull(count, &end, 10);
            // strtoull by itself takes leading blanks and signs, turning -1 into a huge count, so
            // the first character must be a digit; *end refuses leftovers such as the x in 5x.
            if (!g_ascii_isdigit(count[0]) || *end) {
                std::fprintf(stderr, "kestrine: --exit-when-profiles needs a count\n");
                return 2;
            }
            flags.exitWhenProfiles = std::size_t(wanted);
        } else if (std::strcmp(argv[i], "--bench-search") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrine: --bench-search needs a search text\n");
                return 2;
            }
            flags.benchSearch = argv[++i];
        } else if (std::strcmp(argv[i], "--bench-rest") == 0) {
            const char* text = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            double seconds = std::strtod(text, &end);
            // The digit check keeps out words strtod understands, such as inf and nan, and also
            // .5, which has to be written 0.5; plain 0 falls to the last test.
            if (!g_ascii_isdigit(text[0]) || *end || seconds <= 0) {
                std::fprintf(stderr, "kestrine: --bench-rest needs a number of seconds\n");
                return 2;
            }
            flags.benchRestSeconds = seconds;
        } else if (std::strcmp(argv[i], "--exit-when-text") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrine: --exit-when-text needs a text\n");
                return 2;
            }
            flags.exitWhenText = argv[++i];
        } else {
            arguments.emplace_back(argv[i]);
        }
    }
    return std::nullopt;
}

// Only one scenario runs even if several flags were given: the first match in this order wins, and
// exitWhenReady is the fallback that needs no test of its own.
void runDeveloperFlags(const DeveloperFlags& flags, bool bootFailed, std::function<void(int)> quitWith)
{
    quitHook() = std::move(quitWith);
    if (bootFailed)
        quit(1);
    else if (flags.exitWhenProfiles)
        waitForProfiles(*flags.exitWhenProfiles, false);
    else if (flags.benchSearch)
        afterReadyFrame([query = *flags.benchSearch] { startSearchBench(query); });
    else if (flags.benchRestSeconds)
        afterReadyFrame([seconds = *flags.benchRestSeconds] { startRestBench(seconds); });
    else if (flags.exitWhenText)
        waitForText(*flags.exitWhenText);
    else
        afterReadyFrame([] {
            printLine(cv::StartupTrace::current().toJson());
            quit(0);
        });
}

} // namespace kestrine
