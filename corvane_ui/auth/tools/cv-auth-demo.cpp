// cv-auth-demo: one account page in a window of the given width (height 800), written as a PNG.
//   cv-auth-demo --page sign-in|sign-up|verify [--step second-factor] [--width W] --png OUT.png
// Pages that need data talk to an in-process stand-in backend on a free port, under a temporary HOME
// that is removed at the end. Needs a display (xvfb-run -a cv-auth-demo ... without one).

#include "BackendStandin.h"
#include "Crypto.h"
#include "TestApiBase.h"

#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/SessionTokenStore.h"
#include "corvane_ui/auth/pages/AuthRules.h"
#include "corvane_ui/auth/pages/AuthScreens.h"

#include "corvane_ui/kit/core/BuildOwner.h"
#include "corvane_ui/kit/gtk/Demo.h"
#include "corvane_ui/kit/gtk/GtkFrameClock.h"
#include "corvane_ui/kit/core/Images.h"
#include "corvane_ui/kit/gtk/RootHost.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cv;
using namespace cv::ui;

// An empty page or png means that the option was not given; parse() refuses both, so main() can
// rely on them being set.
struct Options {
    std::string page;
    bool secondFactor = false;
    int width = 1000;
    std::string png;
};

void usage()
{
    std::fprintf(stderr, "usage: cv-auth-demo --page sign-in|sign-up|verify [--step second-factor] [--width W] --png OUT.png\n");
}

// Reads the arguments as pairs of option and value, so an option without a value fails, as does an
// unknown one. If an option is repeated, the last value counts.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        std::string value = argv[++i];
        if (arg == "--page" && (value == "sign-in" || value == "sign-up" || value == "verify")) {
            options.page = value;
        } else if (arg == "--step" && value == "second-factor") {
            options.secondFactor = true;
        } else if (arg == "--width") {
            char* end = nullptr;
            long width = std::strtol(value.c_str(), &end, 10);
            // A width must be a whole number from 200 to 4000. "800px" leaves the end pointer at
            // "p" and is refused; an empty value reads as 0 and an overflowing one as the limit of
            // long, and both fall outside the range.
            if (!end || *end || width < 200 || width > 4000)
                return std::nullopt;
            options.width = int(width);
        } else if (arg == "--png" && !value.empty()) {
            options.png = value;
        } else {
            return std::nullopt;
        }
    }
    // The second-factor step exists only on the sign-in page, so it is refused with the others.
    if (options.page.empty() || options.png.empty() || (options.secondFactor && options.page != "sign-in"))
        return std::nullopt;
    return options;
}

// Runs the default GLib context until the task is done, sleeping between events, so whatever
// completes the task has to arrive through that context. A failure of the task is thrown from
// result().
template<typename T>
T wait(Task<T> task)
{
    while (!task.isDone())
        g_main_context_iteration(nullptr, TRUE);
    return task.result();
}

// Searches depth first and returns the first match, or null. Only the list from
// gtk_container_get_children is freed; the widgets in it still belong to their container.
GtkWidget* findNamed(GtkWidget* widget, const std::string& name)
{
    if (gtk_widget_get_name(widget) == name)
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next)
            found = findNamed(GTK_WIDGET(c->data), name);
        g_list_free(children);
    }
    return found;
}

// Finds the text entry at or below a widget, since the named widget may be a wrapper around it.
// Null passes straight through, so the result of waitForNamed can be handed in unchecked.
GtkWidget* entryUnder(GtkWidget* widget)
{
    if (!widget || GTK_IS_ENTRY(widget))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next)
            found = entryUnder(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

// Runs the loop until the named widget is there (at most 10 s).
GtkWidget* waitForNamed(GtkWidget* window, const std::string& name)
{
    gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < limit) {
        if (GtkWidget* found = findNamed(window, name))
            return found;
        // Does not block, so the time limit is checked even when no event arrives; the short sleep
        // keeps the loop from using a whole processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return nullptr;
}

constexpr const char* kDemoEmail = "demo@example.com";
constexpr const char* kDemoPassword = "demo password 2468";

// A demo account with the authenticator on, signed out again on this device.
void makeAccountWithAuthenticator(backendstandin::BackendStandin& standin, CVSessionClient& client)
{
    wait(client.signUp(kDemoEmail, kDemoPassword, std::string("Demo")));
    CVTotpEnrollment enrolment = wait(client.startTotpEnrollment());
    wait(client.confirmTotp(backendstandin::totpCode(enrolment.secret, standin.nowMillis() / 1000)));
    wait(client.signOutLocally());
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    // The token store writes under HOME: a temporary one keeps the user's own sign-in untouched.
    gchar* home = g_dir_make_tmp("cv-auth-demo-XXXXXX", nullptr);
    if (!home) {
        std::fprintf(stderr, "cv-auth-demo: cannot make a temporary home\n");
        return 1;
    }
    std::string homePath = home;
    g_free(home);
    // HOME and the bus address are set before GTK starts and before the token store is created, so
    // neither sees the user's own values.
    g_setenv("HOME", homePath.c_str(), TRUE);
    // No session bus (nor one autolaunched on the display): the app key goes to the key file there.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + homePath + "/no-bus").c_str(), TRUE);

    g_set_prgname("cv-auth-demo");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cv-auth-demo: cannot open a display (try xvfb-run -a cv-auth-demo ...)\n");
        // The temporary home already exists here, and this return skips the cleanup at the end of
        // main(), so it is removed by hand.
        std::filesystem::remove_all(homePath);
        return 1;
    }

    backendstandin::BackendStandin standin;
    backendstandin::BackendOptions backendOptions;
    backendOptions.control = true;
    // Port 0 lets the system choose a free port, so the base URL is known only after the start and
    // is set after it, before the first request.
    standin.start(0, backendOptions);
    cv::test::setApiBaseUrlForTesting(standin.baseUrl());

    // One client serves the preparation, the pages and the auth provider, so an account made below
    // is signed out again on the very client that the page uses.
    auto client = std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr);
    CV::Auth::client() = client;
    CV::Auth::provider() = std::make_shared<CVSessionAuthProvider>(client);
    CV::Auth::branding() = CVAuthBranding { .title = "Corvane VPN", .subtitle = "A place for what matters to you.", .icon = "assets/app_icon.png" };
    authLocations() = CVAuthLocations { .signInLocation = CVLocation("/login"), .signUpLocation = CVLocation("/sign-up"), .authRoutesRegistered = true, .signInPath = "/login" };

    int status = 0;
    try {
        ViewRef view;
        if (options->page == "sign-in") {
            // The account has to exist before the page is shown, because the steps further down
            // sign in to it through the page's own fields.
            if (options->secondFactor)
                makeAccountWithAuthenticator(standin, *client);
            view = makeView<CVSignInScreen>(std::string("/account/profile"));
        } else if (options->page == "sign-up") {
            view = makeView<CVSignUpScreen>();
        } else {
            makeAccountWithAuthenticator(standin, *client);
            view = makeView<CVVerifyIdentityScreen>();
        }

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), ("cv-auth-demo: " + options->page).c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), options->width, 800);
        auto owning = std::make_unique<BuildOwner>(std::make_shared<GdkFrameClockSource>(window));
        BuildOwner& owner = *owning;
        auto root = std::make_unique<RootHost>(GTK_WINDOW(window), owner);
        root->setView(view);
        gtk_widget_show_all(window);

        if (options->secondFactor) {
            // Sign in as a person would: e-mail, password, Enter; the page then asks for the code.
            GtkWidget* email = entryUnder(waitForNamed(window, "cv-auth-email"));
            GtkWidget* password = entryUnder(waitForNamed(window, "cv-auth-password"));
            if (!email || !password)
                throw StateError("the sign-in fields did not appear");
            gtk_entry_set_text(GTK_ENTRY(email), kDemoEmail);
            gtk_entry_set_text(GTK_ENTRY(password), kDemoPassword);
            // Activating the entry has the effect of pressing Enter in it.
            gtk_widget_activate(password);
            if (!waitForNamed(window, "cv-auth-code"))
                throw StateError("the code step did not appear");
        }

        owner.addAfterFrame([] { });
        // Runs the loop until two frames are counted and no event is waiting. The limit of 200
        // rounds keeps a page that never comes to rest from holding up the picture.
        for (int i = 0; i < 200 && (owner.frameCount() < 2 || gtk_events_pending()); ++i)
            gtk_main_iteration_do(FALSE);
        gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        // Images load in the background, so the picture waits for them, though for 10 s at most;
        // after that it is taken without those still missing.
        while (ImageCache::instance().pendingLoads() > 0 && g_get_monotonic_time() < limit)
            gtk_main_iteration_do(FALSE);
        // Another 0.2 s of event handling lets late layout and drawing finish before the window is
        // captured.
        gint64 settle = g_get_monotonic_time() + G_USEC_PER_SEC / 5;
        while (g_get_monotonic_time() < settle)
            if (!gtk_main_iteration_do(FALSE))
                g_usleep(2000);
        if (!writeWindowPng(window, options->png)) {
            std::fprintf(stderr, "cv-auth-demo: cannot write %s\n", options->png.c_str());
            status = 1;
        }
        // Torn down in reverse order of creation: the root host was given the build owner, and the
        // owner's clock source was given the window, so the window goes last.
        root.reset();
        owning.reset();
        gtk_widget_destroy(window);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cv-auth-demo: %s\n", errorText(error).c_str());
        status = 1;
    }
    // Reached after success and after a caught failure alike. The shared client is dropped before
    // the backend it talks to stops.
    CV::Auth::resetForTesting();
    standin.stop();
    std::error_code ignored;
    // With an error code, a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(homePath, ignored);
    return status;
}
