// The real kestrine started at a DNS module's page: a server typed with real X key events into the
// servers list, back to the editor through the page's back button, Save, and the stored file holds
// the server.

#include "app/screens/tests/support/AppDriver.h"
#include "app/screens/tests/support/E2eHelpers.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kestrine::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kModulesProfileId = "5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7A8B";
constexpr const char* kDns = "D0000000-0000-4000-8000-00000000000D";

void clickOn(const Node& node)
{
    auto box = node.extents();
    ASSERT_TRUE(box);
    xdotool({ "mousemove", "--sync", std::to_string((*box)[0] + (*box)[2] / 2), std::to_string((*box)[1] + (*box)[3] / 2) });
    xdotool({ "click", "1" });
}

bool isServerField(const Node& node)
{
    std::string id = node.id();
    return id.rfind("dns/servers/", 0) == 0 && id != "dns/servers/add" && node.role() == ATSPI_ROLE_TEXT;
}

// Every server field of the window, in one pass over its accessibles.
std::vector<Node> serverFields(AppProcess& app)
{
    std::vector<Node> found;
    app.find([&](const Node& node) {
        if (isServerField(node))
            found.push_back(node);
        return false;
    }, 0ms);
    return found;
}

class Modules : public AppDriverTest { };

} // namespace

TEST_F(Modules, AServerTypedOnTheDnsPageIsStoredByTheEditorsSave)
{
    std::string path = std::string("profiles/") + kModulesProfileId + ".json";
    app().writeDataFile(path,
        std::string("{\"version\": 1, \"id\": \"") + kModulesProfileId + "\", \"name\": \"Work\", \"modules\": [{\"type\": \"DNS\", \"value\": {\"id\": \"" + kDns
            + "\", \"servers\": [\"1.1.1.1\"]}}], \"activeModulesIds\": [\"" + kDns + "\"]}");
    app().startApp({ std::string("/profiles/") + kModulesProfileId + "/modules/" + kDns });
    Node add = app().findById("dns/servers/add");
    ASSERT_TRUE(add) << app().output();
    clickOn(add);

    // The new, empty item is the lower of the two server fields.
    Node field;
    ASSERT_TRUE(waitFor([&] {
        std::vector<Node> fields = serverFields(app());
        if (fields.size() < 2)
            return false;
        int lowest = -1;
        for (const auto& node : fields)
            if (auto box = node.extents(); box && (*box)[1] > lowest) {
                lowest = (*box)[1];
                field = node;
            }
        return lowest >= 0;
    }, 10s)) << app().output();
    clickOn(field);
    xdotool({ "type", "--delay", "40", "9.9.9.9" });

    Node back = app().findById("app-bar/back-to-location");
    ASSERT_TRUE(back) << "a page reached directly has a back button\n" << app().output();
    clickOn(back);
    Node save = app().findById("profile/save");
    ASSERT_TRUE(save) << app().output();
    clickOn(save);

    std::string file = app().appDataDir() + "/" + path;
    bool stored = waitFor([&] {
        std::string text = readText(file);
        return text.find("9.9.9.9") != std::string::npos && text.find("1.1.1.1") != std::string::npos;
    }, 10s);
    EXPECT_TRUE(stored) << readText(file) << "\n" << app().output();
}
