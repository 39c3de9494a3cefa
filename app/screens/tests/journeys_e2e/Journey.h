#pragma once
// What every journey shares: the fixture over the end-to-end driver (each journey on its own
// display and bus, see app/screens/CMakeLists.txt), the check that every control of a page has an
// accessible name, pictures, and the stored documents a journey reads back.

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine::e2e {

inline std::string journeyReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files of the folder, none when it does not exist.
inline std::vector<std::string> journeyFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path().string());
    return files;
}

// Whether a colour read from the screen is the wanted one, give or take the blending of its edges.
inline bool nearColor(const std::optional<Rgb>& shown, const Rgb& wanted, int tolerance = 24)
{
    return shown && std::abs(shown->red - wanted.red) <= tolerance && std::abs(shown->green - wanted.green) <= tolerance
        && std::abs(shown->blue - wanted.blue) <= tolerance;
}

// The text of the first text field at or below the node, empty when there is none.
inline std::string journeyFieldText(const Node& node)
{
    if (!node)
        return "";
    if (node.role() == ATSPI_ROLE_TEXT || node.role() == ATSPI_ROLE_ENTRY) {
        if (AtspiText* text = atspi_accessible_get_text_iface(node.get())) {
            gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
            std::string out = chars ? chars : "";
            g_free(chars);
            g_object_unref(text);
            return out;
        }
    }
    gint count = atspi_accessible_get_child_count(node.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        std::string found = journeyFieldText(Node(atspi_accessible_get_child_at_index(node.get(), i, nullptr)));
        if (!found.empty())
            return found;
    }
    return "";
}

// The lines of a file, none when it does not exist.
inline std::vector<std::string> journeyLinesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Makes a recorder of the run's own the desktop's default handler of the URI schemes (in the app's
// XDG folders): it writes each argument it is given as one line to the answered log.
inline std::string installFakeOpener(AppProcess& app, const std::vector<std::string>& schemes)
{
    std::string apps = app.dataDir() + "/applications", log = app.root() + "/opened-links.txt", script = app.root() + "/bin/record-link";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(app.root() + "/bin");
    std::ofstream(script) << "#!/bin/sh\nfor argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '" << log << "'; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string types, defaults = "[Default Applications]\n";
    for (const auto& scheme : schemes) {
        types += "x-scheme-handler/" + scheme + ";";
        defaults += "x-scheme-handler/" + scheme + "=kestrine-fake-link-opener.desktop\n";
    }
    std::ofstream(apps + "/kestrine-fake-link-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake link opener\nExec=" << script << " %u\nMimeType=" << types << "\nNoDisplay=true\n";
    std::ofstream(app.configDir() + "/mimeapps.list") << defaults;
    std::ofstream(apps + "/mimeapps.list") << defaults;
    return log;
}

class Journey : public AppDriverTest {
protected:
    void TearDown() override
    {
        if (HasFailure() && app().running()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = info->name();
            saveScreenshot(name.substr(0, name.find('_')) + "-failure.png");
        }
        AppDriverTest::TearDown();
    }

    // Fails naming every control of the shown page that has no accessible name.
    void expectNamedControls(const std::string& page)
    {
        for (const auto& unnamed : app().unnamedControls())
            ADD_FAILURE() << "on " << page << ": an unnamed " << unnamed;
    }

    // "profiles/<id>.json" with one active IP module, 0600 in a 0700 folder as the app writes it.
    void storeProfile(const std::string& id, const std::string& name, const std::string& moduleId)
    {
        std::string folder = app().appDataDir() + "/profiles";
        std::filesystem::create_directories(app().appDataDir());
        ::mkdir(folder.c_str(), 0700);
        std::string text = "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"modules\":[{\"type\":\"IP\",\"value\":{\"id\":\"" + moduleId
            + "\"}}],\"activeModulesIds\":[\"" + moduleId + "\"]}";
        std::string path = folder + "/" + id + ".json";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }

    // "profiles/<id>.json" with one active WireGuard module the simulated helper connects.
    void storeWireGuardProfile(const std::string& id, const std::string& name, const std::string& moduleId)
    {
        app().writeDataFile("profiles/" + id + ".json",
            "{\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + name + "\",\"modules\":[{\"type\":\"WireGuard\",\"value\":{\"id\":\"" + moduleId
                + "\",\"configuration\":{\"interface\":{\"privateKey\":\"uFJuXHOsmNi7CWGtsBdg6S8h0OuA4zwDsZ9KUPPTBls=\",\"addresses\":[\"10.66.66.2/32\"]},"
                  "\"peers\":[{\"publicKey\":\"zONznbN8xkgJVgTj+wGtitxT2JEQuHFdjaVLkW//Sgg=\",\"endpoint\":\"vpn.example.net:51820\",\"allowedIPs\":[\"0.0.0.0/0\"]}]}}}],"
                  "\"activeModulesIds\":[\""
                + moduleId + "\"]}");
    }

    // Clicks the node found by accessible id, failing the step when it never shows. A back button
    // leaves its page: the step ends once the page under it is shown alone, so a next step that
    // looks for a control both pages have (a second back) finds the new page's.
    void clickId(const std::string& id)
    {
        if (id == "app-bar/back") {
            Node back = shownId(id);
            ASSERT_TRUE(back) << "no control " << id << "\n" << app().screen();
            ASSERT_TRUE(app().clickAway(back)) << "the page stayed after " << id << "\n" << app().screen();
            return;
        }
        ASSERT_TRUE(app().clickId(id)) << "no control " << id << "\n" << app().screen();
    }
    void clickName(const std::string& name, std::optional<AtspiRole> role = std::nullopt)
    {
        Node node = shownNamed(name, role);
        ASSERT_TRUE(node && app().click(node)) << "no control named " << name << "\n" << app().screen();
    }
    // The node with the name that a user sees, waiting up to the limit.
    Node shownNamed(const std::string& name, std::optional<AtspiRole> role = std::nullopt, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return app().findShown([&](const Node& node) { return node.name() == name && (!role || node.role() == *role); }, limit);
    }
    Node shownId(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return app().findShown([&](const Node& node) { return node.id() == id; }, limit);
    }
    // Clicks the control with the name inside the open dialog.
    void clickInDialog(const std::string& name)
    {
        Node node = app().findShown([&](const Node& candidate) {
            if (candidate.name() != name || candidate.role() != ATSPI_ROLE_PUSH_BUTTON)
                return false;
            for (Node up(atspi_accessible_get_parent(candidate.get(), nullptr)); up; up = Node(atspi_accessible_get_parent(up.get(), nullptr)))
                if (up.id() == "dialog")
                    return true;
            return false;
        });
        ASSERT_TRUE(node && app().click(node)) << "no " << name << " in a dialog\n" << app().screen();
    }
    bool showsName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) { return bool(shownNamed(name, std::nullopt, limit)); }
    // Waits until one page alone is shown and no shown node has the name.
    bool goneName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return app().waitUntilNoneShown([&](const Node& node) { return node.name() == name; }, limit);
    }
};

} // namespace kestrine::e2e
