// The real kestrine on "/settings/rule-groups": "Add rule group" opens the editor of a new group
// whose owner-only file already exists, and a name typed there with real X keys reaches the file.

#include "app/screens/tests/support/AppDriver.h"
#include "app/screens/tests/support/E2eHelpers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

// The files of the folder (none when it does not exist).
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> files;
    // The error code overload gives an empty iteration instead of throwing. The order of the files
    // is not defined, so the tests first require exactly one.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files.push_back(entry.path().string());
    return files;
}

class RuleGroups : public AppDriverTest { };

} // namespace

TEST_F(RuleGroups, AddingOpensTheEditorOfAStoredGroupAndTypingNamesIt)
{
    app().startApp({ "/settings/rule-groups" });
    Node add = app().findById("rule-groups/add");
    ASSERT_TRUE(add) << app().output();
    ASSERT_TRUE(add.invoke());

    Node name = app().findById("rule-group/name");
    ASSERT_TRUE(name) << app().output();
    std::string folder = app().appDataDir() + "/rule-groups";
    std::vector<std::string> files = filesIn(folder);
    // The folder is read once, without polling, as soon as the name field is found. A file written
    // after the editor opened could be missed here.
    ASSERT_EQ(files.size(), 1u) << "the file exists once the editor shows";
    std::string file = files.front();
    std::string id = std::filesystem::path(file).stem().string();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(std::filesystem::path(file).extension(), ".json");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The searched text has no space after the colon, so it relies on the file being compact JSON.
    // No other group exists, so the name carries no number.
    EXPECT_NE(readText(file).find("\"name\":\"New rule group\""), std::string::npos) << readText(file);

    auto box = name.extents();
    ASSERT_TRUE(box);
    // The box is x, y, width and height, so this is its centre: x 100 and width 300 give 250.
    app().movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
    std::vector<char*> click { const_cast<char*>("xdotool"), const_cast<char*>("click"), const_cast<char*>("1"), nullptr };
    // The call returns only when the click has been sent, so the keys below follow it. The
    // argument list must end in a null pointer.
    g_spawn_sync(nullptr, click.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    app().sendKeys({ "ctrl+a", "BackSpace" });
    app().sendKeys({ "O", "f", "f", "i", "c", "e", "space", "n", "e", "t" });
    // The closing quote makes the wait last until the whole name is stored, not just its first
    // letters.
    EXPECT_TRUE(waitFor([&] { return readText(file).find("\"name\":\"Office net\"") != std::string::npos; }, 15s)) << readText(file) << "\n" << app().output();
    EXPECT_TRUE(app().findByName("Office net", ATSPI_ROLE_HEADING, 10s)) << "the page is titled with the new name";
}

// After Add the new entry has the focus: what is typed next (real X keys) is the entry, and the name
// stays as it was.
TEST_F(RuleGroups, TypingAfterAddGoesIntoTheNewEntry)
{
    app().startApp({ "/settings/rule-groups" });
    Node add = app().findById("rule-groups/add");
    ASSERT_TRUE(add) << app().output();
    ASSERT_TRUE(add.invoke());
    Node name = app().findById("rule-group/name");
    ASSERT_TRUE(name) << app().output();
    std::vector<std::string> files = filesIn(app().appDataDir() + "/rule-groups");
    ASSERT_EQ(files.size(), 1u);
    std::string file = files.front();

    ASSERT_TRUE(app().click(name));
    app().sendKeys({ "ctrl+a", "BackSpace" });
    app().typeText("Office");
    // The name must be on disk before the entries are typed, so that the last check can tell
    // whether later keys changed it.
    ASSERT_TRUE(waitFor([&] { return readText(file).find("\"name\":\"Office\"") != std::string::npos; }, 15s)) << readText(file);

    for (const char* list : { "rule-group/included/add", "rule-group/excluded/add" }) {
        Node row = app().findById(list);
        ASSERT_TRUE(row) << list;
        ASSERT_TRUE(app().click(row)) << list;
        app().typeText(std::string(list).find("included") != std::string::npos ? "10.0.0.0/8" : "example.org");
    }
    EXPECT_TRUE(waitFor([&] {
        // One read serves both searches, so the two lists must be present in the same state of the
        // file.
        std::string text = readText(file);
        return text.find(R"("included":["10.0.0.0/8"])") != std::string::npos && text.find(R"("excluded":["example.org"])") != std::string::npos;
    }, 15s)) << readText(file);
    EXPECT_NE(readText(file).find("\"name\":\"Office\""), std::string::npos) << "the name is left alone: " << readText(file);
}
