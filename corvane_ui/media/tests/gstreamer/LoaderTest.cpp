/*
 * Runs the loader that opens GStreamer at run time, with a wrapper round the system's linker that
 * records each library opened and can hide symbols. A test builds the wrapper first, passes its
 * linker and log to a loader, calls load, then compares the recorded opens and log entries.
 * Missing libraries are made with names that do not exist, missing symbols with the hidden list,
 * and a failed initialisation with a stub library. The last test needs no loader: it runs ldd over
 * built executables to show that none of them links GStreamer.
 */
#include "corvane_ui/media/gstreamer/GStreamerLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace cv;

namespace {

// The system's linker, counting what the loader opens and resolves; symbols named in `hidden`
// are not found.
struct CountingLinker {
    std::vector<std::string> opened;
    std::vector<std::string> hidden;
    std::vector<std::string> logged;

    // Both replaced functions capture this object, so it has to outlive the loader that uses them;
    // the tests declare it first for that reason. The rest of the linker stays as the system's.
    DynamicLinker linker()
    {
        auto system = systemDynamicLinker();
        DynamicLinker counting = system;
        counting.open = [this, system](const std::string& name) {
            // The name is recorded before the attempt, so a failed open counts too. The expected
            // counts of opens below include the library that was missing.
            opened.push_back(name);
            return system.open(name);
        };
        counting.symbol = [this, system](void* library, const char* symbol) -> void* {
            for (auto& name : hidden)
                if (name == symbol)
                    return nullptr;
            return system.symbol(library, symbol);
        };
        return counting;
    }
    CVMediaDiagnostic log()
    {
        return [this](std::string_view code, std::string_view message) {
            logged.push_back(std::string(code) + " " + std::string(message));
        };
    }
};

// Changes one library name, chosen by pointer to member, and leaves the others at their defaults,
// so that a case fails for exactly one reason.
GStreamerLibraryNames namesWith(std::string GStreamerLibraryNames::*field, std::string value)
{
    GStreamerLibraryNames names;
    names.*field = std::move(value);
    return names;
}

} // namespace

TEST(GStreamerLoader, LoadsOnceAndAnswersTheFirstAnswerAfterwards)
{
    CountingLinker counting;
    GStreamerLoader loader({}, counting.linker(), counting.log());
    ASSERT_TRUE(loader.load());
    // The order matters to the counts in the failure cases: core, gobject, glib, then app.
    EXPECT_EQ(counting.opened, (std::vector<std::string> { "libgstreamer-1.0.so.0", "libgobject-2.0.so.0",
                                   "libglib-2.0.so.0", "libgstapp-1.0.so.0" }));
    ASSERT_NE(loader.library(), nullptr);
    EXPECT_NE(loader.library()->gst_buffer_new_wrapped, nullptr);
    EXPECT_NE(loader.app().gst_app_sink_try_pull_sample, nullptr);
    EXPECT_NE(loader.app().gst_app_src_push_buffer, nullptr);
    // Emptied so that whatever the second load opens would stand alone; it must open nothing.
    counting.opened.clear();
    EXPECT_TRUE(loader.load());
    EXPECT_TRUE(counting.opened.empty());
    EXPECT_TRUE(counting.logged.empty());
}

// The app library is optional: load still succeeds and nothing is logged. Its two functions come
// as a pair, so hiding gst_app_src_push_buffer alone also leaves gst_app_sink_try_pull_sample
// null, and a caller never meets half of the pair.
TEST(GStreamerLoader, WithoutTheAppLibraryBothOptionalFunctionsAreNone)
{
    struct Case {
        const char* what;
        GStreamerLibraryNames names;
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        { "no library", namesWith(&GStreamerLibraryNames::app, "libcv-no-such-gstapp.so.0"), {} },
        { "one symbol missing", {}, { "gst_app_src_push_buffer" } },
    };
    for (const auto& c : cases) {
        CountingLinker counting;
        counting.hidden = c.hidden;
        GStreamerLoader loader(c.names, counting.linker(), counting.log());
        EXPECT_TRUE(loader.load()) << c.what;
        EXPECT_EQ(loader.app().gst_app_sink_try_pull_sample, nullptr) << c.what;
        EXPECT_EQ(loader.app().gst_app_src_push_buffer, nullptr) << c.what;
        EXPECT_TRUE(counting.logged.empty());
    }
}

TEST(GStreamerLoader, AMissingLibraryOrSymbolAnswersFalseForGood)
{
    struct Case {
        const char* what;
        GStreamerLibraryNames names;
        std::vector<std::string> hidden;
        // How many libraries are tried before the load gives up. A missing gobject gives 2, the
        // core library and the failed attempt; a missing table symbol gives 3, as the app library
        // is not reached; a missing gst_buffer_new_wrapped shows only after the app library was
        // tried, which gives 4.
        std::size_t opens;
    };
    const Case cases[] = {
        { "core library", namesWith(&GStreamerLibraryNames::gstreamer, "libcv-no-such-gstreamer.so.0"), {}, 1 },
        { "gobject library", namesWith(&GStreamerLibraryNames::gobject, "libcv-no-such-gobject.so.0"), {}, 2 },
        { "table symbol", {}, { "gst_bus_timed_pop_filtered" }, 3 },
        { "buffer symbol", {}, { "gst_buffer_new_wrapped" }, 4 },
    };
    for (const auto& c : cases) {
        CountingLinker counting;
        counting.hidden = c.hidden;
        GStreamerLoader loader(c.names, counting.linker(), counting.log());
        EXPECT_FALSE(loader.load()) << c.what;
        EXPECT_EQ(counting.opened.size(), c.opens) << c.what;
        EXPECT_EQ(loader.library(), nullptr);
        counting.opened.clear();
        EXPECT_FALSE(loader.load()) << c.what;
        EXPECT_TRUE(counting.opened.empty()) << c.what;
        // One entry after two loads: the failure is remembered, and so is not reported again.
        ASSERT_EQ(counting.logged.size(), 1u) << c.what;
        // A match at index 0 means the entry starts with this text. The reason in the brackets
        // differs from case to case and is left out of the comparison.
        EXPECT_EQ(counting.logged[0].rfind("CV-MEDIA-004 GStreamer is not installed (", 0), 0u) << counting.logged[0];
        try {
            loader.require();
            ADD_FAILURE() << "require succeeded";
        } catch (const StateError& e) {
            EXPECT_EQ(e.text(), "Bad state: GStreamer is not installed.");
        }
    }
}

TEST(GStreamerLoader, ACoreLibraryThatFailsToInitialiseAnswersFalse)
{
    CountingLinker counting;
    GStreamerLoader loader(namesWith(&GStreamerLibraryNames::gstreamer, CV_GST_STUB), counting.linker(), counting.log());
    EXPECT_FALSE(loader.load());
    EXPECT_FALSE(loader.load());
    // Opening a library that is still loaded gives the same image, so the counter read here is the
    // one the loader raised. A freshly loaded copy would start again at 0.
    void* stub = dlopen(CV_GST_STUB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stub, nullptr);
    auto* calls = static_cast<int*>(dlsym(stub, "cv_stub_init_calls"));
    ASSERT_NE(calls, nullptr);
    // Two loads, one initialisation: the refusal is kept like any other failure.
    EXPECT_EQ(*calls, 1);
    // It stopped at initialisation: the app library was never looked for.
    EXPECT_EQ(counting.opened.size(), 3u);
    ASSERT_EQ(counting.logged.size(), 1u);
    EXPECT_EQ(counting.logged[0], "CV-MEDIA-004 GStreamer is not installed (it could not be initialised); media is not played.");
    dlclose(stub);
}

TEST(GStreamerLoader, NoProductBinaryLinksGStreamer)
{
    // This executable links the whole media library; GStreamer must only ever be opened at run time.
    char self[4096] = {};
    // readlink writes no terminating null. The zeroed buffer and the byte held back keep the path
    // a valid string.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> binaries { self };
    // And so must every product executable of the build: kestrine, its tools, cv-call and the media tools.
    if (const char* build = std::getenv("CV_BINARY_DIR")) {
        // With an error code the walk does not throw: a build directory that cannot be opened
        // gives an end iterator, and only this executable is checked.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(build, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            auto name = it->path().filename().string();
            bool product = name == "kestrine" || name.rfind("kestrine-", 0) == 0 || name == "cv-call"
                || name.rfind("cv-media-", 0) == 0;
            // The name alone is not enough, since directories and files that cannot be run may
            // match it too.
            if (product && it->is_regular_file() && access(it->path().c_str(), X_OK) == 0)
                binaries.push_back(it->path().string());
        }
    }
    for (const auto& binary : binaries) {
        std::string command = "ldd " + binary + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
        // Shows that ldd really listed libraries. Without it, an ldd that failed would print
        // neither GStreamer name and the two checks below would pass for nothing.
        EXPECT_NE(output.find("libc.so"), std::string::npos) << output;
        EXPECT_EQ(output.find("libgstreamer"), std::string::npos) << binary << "\n" << output;
        EXPECT_EQ(output.find("libgstapp"), std::string::npos) << binary << "\n" << output;
    }
}
