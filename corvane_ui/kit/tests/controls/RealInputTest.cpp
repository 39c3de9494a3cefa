// Press controls under real X input (xdotool against the harness's window): the X server's own
// pointer, key auto-repeat and focus traversal, rather than synthesised GDK events.

#include "corvane_ui/kit/tests/gui/GuiSupport.h"

#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Controls.h"
#include "corvane_ui/kit/gtk/Primitives.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace cv::ui;
using namespace cv::ui::gui;

namespace {

class RealInputTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gchar* path = g_find_program_in_path("xdotool");
        if (!path)
            GTEST_SKIP() << "xdotool is not installed (scripts/packages/ui.txt)";
        g_free(path);
    }

    void mountControls(std::vector<int>* presses)
    {
        std::vector<ViewRef> controls;
        for (std::size_t i = 0; i < presses->size(); ++i) {
            CVPressControl::Fields fields;
            fields.action = [presses, i] { ++(*presses)[i]; };
            fields.child = makeView<LabelView>("Control " + std::to_string(i + 1));
            controls.push_back(makeView<CVPressControl>(std::move(fields)));
        }
        t().mount(makeView<CVBox>(CVBox::Fields { .children = controls, .layout = CVBoxLayout::row, .spacing = 24 }));
        xdotool({ "windowfocus", "--sync", xid() });
        pumpFor(std::chrono::milliseconds(100));
    }

    std::string xid() { return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(t().window())))); }

    void xdotool(std::vector<std::string> arguments)
    {
        std::vector<gchar*> argv { const_cast<gchar*>("xdotool") };
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        gint status = 0;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, &error))
            << (error ? error->message : "");
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
        gdk_display_sync(gdk_display_get_default());
    }

    // Real time passes here: the X server delivers the events (and its own key repeats).
    void pumpFor(std::chrono::milliseconds span)
    {
        auto deadline = std::chrono::steady_clock::now() + span;
        guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        while (std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(wake);
        t().settle();
    }
};

} // namespace

TEST_F(RealInputTest, AClickRunsTheActionOnce)
{
    std::vector<int> presses(2);
    mountControls(&presses);
    auto rect = t().allocation("cv-control:Control 2");
    xdotool({ "mousemove", "--window", xid(), std::to_string(rect.x + rect.width / 2), std::to_string(rect.y + rect.height / 2), "click", "1" });
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(presses, (std::vector<int> { 0, 1 }));
}

TEST_F(RealInputTest, SpaceHeldForASecondRunsTheActionOnce)
{
    std::vector<int> presses(1);
    mountControls(&presses);
    gtk_widget_grab_focus(t().require("cv-control:Control 1"));
    int downs = 0, repeats = 0;
    auto keys = t().root().addHardwareKeyHandler([&](const KeyEvent& key) {
        if (key.logicalKey == Keys::space && key.kind == KeyEventKind::down)
            ++downs;
        if (key.logicalKey == Keys::space && key.kind == KeyEventKind::repeat)
            ++repeats;
        return false;
    });
    xdotool({ "keydown", "space" });
    pumpFor(std::chrono::milliseconds(1000));
    xdotool({ "keyup", "space" });
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(downs, 1);
    EXPECT_GT(repeats, 0) << "the X server repeats a held key";
    EXPECT_EQ(presses[0], 1);
}

TEST_F(RealInputTest, TabMovesTheFocusToTheNextControl)
{
    std::vector<int> presses(3);
    mountControls(&presses);
    gtk_widget_grab_focus(t().require("cv-control:Control 1"));
    xdotool({ "key", "Tab" });
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(t().focused(), t().find("cv-control:Control 2"));
    xdotool({ "key", "Tab" });
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(t().focused(), t().find("cv-control:Control 3"));
    EXPECT_EQ(presses, (std::vector<int> { 0, 0, 0 }));
}

namespace {

// Letters outside the layout: xdotool binds each to a spare keycode for the moment it presses it.
// Each change makes the field's owner busy for a while, as a page that rebuilds on every keystroke
// is, so the keys arrive after the keycode is bound back.
const std::string kForeignText = "Zür ok äöü é ł 東京";

struct TypedField {
    std::string name;
    bool obscured = false;
    bool multiLine = false;
};

class TypedTextTest : public RealInputTest, public ::testing::WithParamInterface<TypedField> {
protected:
    void mountField(std::string* text)
    {
        const TypedField& field = GetParam();
        EntryProps props;
        props.obscured = field.obscured;
        props.label = field.name;
        props.onChanged = [text](const std::string& value) {
            *text = value;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
            while (std::chrono::steady_clock::now() < until) { }
        };
        ViewRef view = field.multiLine ? ViewRef(makeView<TextAreaView>(props, ViewKey("field"))) : ViewRef(makeView<EntryView>(props, ViewKey("field")));
        t().mount(makeView<CVBox>(CVBox::Fields { .children = { view } }));
        xdotool({ "windowfocus", "--sync", xid() });
        pumpFor(std::chrono::milliseconds(100));
        gtk_widget_grab_focus(t().require("field"));
        pumpFor(std::chrono::milliseconds(50));
    }
};

} // namespace

TEST_P(TypedTextTest, EveryLetterTypedThroughTheServerArrives)
{
    std::string text;
    mountField(&text);
    xdotool({ "type", kForeignText });
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(text, kForeignText);
}

INSTANTIATE_TEST_SUITE_P(Fields, TypedTextTest,
    ::testing::Values(TypedField { "plain" }, TypedField { "password", true }, TypedField { "multiline", false, true }),
    [](const auto& info) { return info.param.name; });

// GTK's own input method commits each letter entered as Ctrl+Shift+U, its hex code and Space.
TEST_P(TypedTextTest, EveryLetterAnInputMethodCommitsArrives)
{
    std::string text;
    mountField(&text);
    std::vector<std::string> keys { "key", "--delay", "5" };
    for (const char* p = kForeignText.c_str(); *p; p = g_utf8_next_char(p)) {
        keys.push_back("ctrl+shift+u");
        char hex[16];
        g_snprintf(hex, sizeof hex, "%x", g_utf8_get_char(p));
        for (const char* h = hex; *h; ++h)
            keys.push_back(std::string(1, *h));
        keys.push_back("space");
    }
    xdotool(keys);
    pumpFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(text, kForeignText);
}
