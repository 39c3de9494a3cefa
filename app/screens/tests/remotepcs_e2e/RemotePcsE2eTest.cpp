// The real kestrine with the Remote PCs engine stand-in: a connection typed on "/remote_pcs/add" is
// saved and shows as a card on the list that opens. Pictures of both pages stay in the build folder.

#include "app/screens/tests/support/AppDriver.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrine::e2e;

namespace {

class RemotePcsRoutes : public AppDriverTest {
protected:
    static void run(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void click(const Node& node)
    {
        auto box = node.extents();
        ASSERT_TRUE(box) << "no extents";
        app().movePointer((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
        run({ "xdotool", "click", "1" });
    }
    // A click into the field named so, then the text typed into it.
    void typeInto(const std::string& name, const std::string& text)
    {
        Node field = app().find([&](const Node& node) {
            return node.name() == name && (node.role() == ATSPI_ROLE_TEXT || node.role() == ATSPI_ROLE_PASSWORD_TEXT || node.role() == ATSPI_ROLE_ENTRY);
        });
        ASSERT_TRUE(field) << name << "\n" << app().screen();
        click(field);
        ASSERT_TRUE(waitFor([&] { return field.hasState(ATSPI_STATE_FOCUSED); })) << name;
        run({ "xdotool", "type", "--delay", "20", text });
    }
    static std::string textOf(const Node& field)
    {
        AtspiText* text = atspi_accessible_get_text_iface(field.get());
        if (!text)
            return {};
        gint count = atspi_text_get_character_count(text, nullptr);
        gchar* chars = atspi_text_get_text(text, 0, count, nullptr);
        std::string out = chars ? chars : "";
        g_free(chars);
        g_object_unref(text);
        return out;
    }
    static void keepScreenshot(const std::string& name)
    {
        if (!gdk_init_check(nullptr, nullptr))
            return;
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        const char* folder = g_getenv("CV_BINARY_DIR");
        if (shot && folder)
            gdk_pixbuf_save(shot, (std::string(folder) + "/" + name).c_str(), "png", nullptr, nullptr);
        if (shot)
            g_object_unref(shot);
    }
};

} // namespace

TEST_F(RemotePcsRoutes, AConnectionTypedOnTheAddPageIsSavedAndShowsOnTheList)
{
    const char* library = std::getenv("KESTRINE_REMOTE_PCS_LIBRARY");
    ASSERT_TRUE(library);
    app().setEnv("CORVANE_REMOTE_PCS_LIBRARY", library);
    app().setEnv("CORVANE_REMOTE_PCS_EPHEMERAL_PORT", "1");
    app().setEnv("CORVANE_REMOTE_PCS_CONNECT_DELAY_MS", "0");
    app().startApp({ "/remote_pcs/add" });
    ASSERT_TRUE(app().findByName("Create an independent tunnel")) << app().output();

    typeInto("Connection name", "Lab PC");
    typeInto("Connection ID (lowercase letters, numbers, hyphens)", "lab-pc");
    typeInto("Destinations (IPs, CIDRs or exact hostnames, separated by commas)", "10.1.0.0/16");
    Node method = app().findById("add-remote-pc/method");
    ASSERT_TRUE(method) << app().output();
    // Chosen through the actions, so no hover leaves the row's tooltip standing in the pictures.
    ASSERT_TRUE(method.invoke());
    Node tailscale = app().find([](const Node& node) { return node.name() == "Tailscale" && node.role() != ATSPI_ROLE_LABEL; });
    ASSERT_TRUE(tailscale) << app().screen();
    ASSERT_TRUE(tailscale.invoke());
    typeInto("Tailscale auth key (optional; leave blank to sign in by URL)", "tskey-e2e");
    app().movePointer(1270, 1010);
    keepScreenshot("screens-add-remote-pc.png");

    Node save = app().find([](const Node& node) { return node.name() == "Save connection" && node.role() == ATSPI_ROLE_PUSH_BUTTON; });
    ASSERT_TRUE(save) << app().screen();
    // The button may sit below the fold of the window: pressed through its action.
    ASSERT_TRUE(save.invoke());
    Node connect = app().find([](const Node& node) { return node.name() == "Connect Lab PC" && node.role() == ATSPI_ROLE_PUSH_BUTTON; });
    ASSERT_TRUE(connect) << app().screen() << "\n" << app().output();
    EXPECT_TRUE(app().findByName("Every PC, side by side"));
    EXPECT_TRUE(app().findByName("10.1.0.0/16"));
    keepScreenshot("screens-remote-pcs.png");
}

// Letters outside the US layout reach the module page's field at xdotool's own pace: each is typed
// through a keycode bound for the moment while the page rebuilds on every keystroke.
TEST_F(RemotePcsRoutes, EveryLetterTypedIntoTheNameArrives)
{
    const char* library = std::getenv("KESTRINE_REMOTE_PCS_LIBRARY");
    ASSERT_TRUE(library);
    app().setEnv("CORVANE_REMOTE_PCS_LIBRARY", library);
    app().startApp({ "/remote_pcs/add" });
    ASSERT_TRUE(app().findByName("Create an independent tunnel")) << app().output();
    Node field = app().find([](const Node& node) { return node.name() == "Connection name" && node.role() == ATSPI_ROLE_TEXT; });
    ASSERT_TRUE(field) << app().screen();
    click(field);
    ASSERT_TRUE(waitFor([&] { return field.hasState(ATSPI_STATE_FOCUSED); }));
    const std::string typed = "Zür ok äöü é ł 東京";
    run({ "xdotool", "type", typed });
    EXPECT_TRUE(waitFor([&] { return textOf(field) == typed; }, std::chrono::seconds(5))) << textOf(field);
    app().movePointer(1270, 1010);
    keepScreenshot("screens-add-remote-pc-typed.png");
}
