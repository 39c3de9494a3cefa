// The on-demand module editor driven as its page drives it, with a fake network reader.

#include "app/model/Localization.h"
#include "app/model/NetworkReader.h"
#include "app/model/OnDemandEditorSections.h"

#include "app/model/tests/support/ModelTestState.h"
#include "app/model/tests/support/FakeViewHost.h"

#include "corvane_core/support/Scheduler.h"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

using kestrine::testing::FakeFrames;
using kestrine::testing::FakeView;

// Every module gets the same id, so the editor cache treats them as one module whose value
// changes.
Module onDemandModule(const char* value)
{
    cv::Value map = cv::parseValue(value);
    map["id"] = "OD-1";
    return Module("OnDemand", std::move(map));
}

// Plays the part of the page. A row's callback commits through the context, which replaces module,
// and the next call of sections builds the editor from that new module. Tests find sections by key
// and call their callbacks, then look at the module's value or at the rebuilt sections.
class OnDemandEditorSectionsTest : public ::testing::Test {
protected:
    OnDemandEditorSectionsTest() : module(onDemandModule(R"({"policy":"any","withSSIDs":{},"withOtherNetworks":[]})"))
    {
        // The tests compare English texts, so the locale may not depend on the machine.
        resolveAppLocale({ "en_US.UTF-8" });
        // The cache outlives a test, and all tests use the id OD-1, so a state from the previous
        // one could be returned here.
        onDemandEditorCache().clear();
        setNetworkReader([this] { return read(this); });
    }
    // The view goes first, while the members its builder uses still exist. The reader captures
    // this and must be unset before the fixture is gone.
    ~OnDemandEditorSectionsTest() override
    {
        if (view)
            frames.discard(*view);
        setNetworkReader({});
        onDemandEditorCache().clear();
    }

    // A static coroutine taking the fixture as a parameter keeps the pointer in its own frame. A
    // coroutine lambda would reach its captures through the lambda object, which may be gone when
    // it resumes.
    static cv::Task<std::optional<CurrentNetwork>> read(OnDemandEditorSectionsTest* self)
    {
        ++self->reads;
        co_return self->network;
    }

    // Builds the editor in a frame (mounting it the first time), lets the preview's read finish,
    // and builds again when that changed something.
    const std::vector<SectionView>& sections()
    {
        if (!view)
            view = &frames.mount([this](FakeView& v) { built = onDemandEditorSections(v, context()); });
        else
            frames.markDirty(*view);
        frames.pump();
        loop->runUntilIdle();
        // The network arrives while the loop runs, so only a frame pumped after that can show it.
        frames.pump();
        return built;
    }
    // Returns a copy, because the next call of sections replaces built. Each lookup builds again,
    // so the result reflects the latest commit, and a missing key throws so that the test fails by
    // name.
    FormSection form(const std::string& key)
    {
        for (const auto& section : sections())
            if (auto* found = std::get_if<FormSection>(&section); found && found->key == key)
                return *found;
        throw std::runtime_error("no section " + key);
    }
    EditableListSection list(const std::string& key)
    {
        for (const auto& section : sections())
            if (auto* found = std::get_if<EditableListSection>(&section); found && found->key == key)
                return *found;
        throw std::runtime_error("no list " + key);
    }
    FormView item(std::size_t index) { return list("onDemand/ssids").itemBuilder(*view, index); }
    // The index follows the order of the choices: 0 is any, 1 is excluding, 2 is including.
    void choosePolicy(int index)
    {
        auto policy = form("onDemand/policy");
        policy.rows.at(0).as<ChoiceRow>()->onSelected(index);
    }

    testing::ModelTestState model;
    cv::ScopedVirtualScheduler loop;
    // The draft's module: every update replaces it.
    Module module;
    ModuleEditorContext context()
    {
        // The update replaces module at once, so value shows a commit without waiting for a frame.
        return ModuleEditorContext { "PROFILE", module, [this](const Module& changed) { module = changed; } };
    }
    const cv::Value& value() const { return module.valueRef(); }
    FakeFrames frames;
    FakeView* view = nullptr;
    std::vector<SectionView> built;
    // A test that wants another network must set it before the first build, since later builds do
    // not read again.
    std::optional<CurrentNetwork> network = CurrentNetwork { NetworkKind::wifi, "Home" };
    int reads = 0;
};

TEST_F(OnDemandEditorSectionsTest, AnyShowsOnlyThePolicyAndThePreview)
{
    // The networks and the SSID list are left out, because "any" does not use them.
    EXPECT_EQ(sections().size(), 2u);
    auto policy = form("onDemand/policy");
    EXPECT_EQ(policy.footer, "Activate the VPN in any network.");
    auto choice = policy.rows.at(0).as<ChoiceRow>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->label, "Policy");
    EXPECT_EQ(choice->options, (std::vector<std::string> { "All networks", "Excluding", "Including" }));
    EXPECT_EQ(choice->selectedIndex, 0);
    auto preview = form("onDemand/preview");
    EXPECT_TRUE(preview.rows.empty());
    ASSERT_TRUE(preview.footer);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // footer begins with this text.
    EXPECT_EQ(preview.footer->rfind("On this network (Wi-Fi \"Home\") the profile would connect.\n\n", 0), 0u) << *preview.footer;
    // The sections were built three times by now, yet the network was read once.
    EXPECT_EQ(reads, 1);
}

TEST_F(OnDemandEditorSectionsTest, SwitchesListAndAddCurrentWifiCommitIntoTheModule)
{
    sections();
    choosePolicy(2);
    EXPECT_EQ(value().at("policy"), "including");
    EXPECT_EQ(value().at("id"), "OD-1");
    EXPECT_EQ(sections().size(), 4u);

    auto networks = form("onDemand/networks");
    EXPECT_EQ(networks.title, "Networks");
    EXPECT_EQ(networks.rows.at(1).as<SwitchRow>()->label, "Ethernet (Mac/TV)");
    networks.rows.at(0).as<SwitchRow>()->onChanged(true);
    // The section is fetched again so that the second switch works on the state after the first
    // commit.
    networks = form("onDemand/networks");
    networks.rows.at(1).as<SwitchRow>()->onChanged(true);
    EXPECT_EQ(value().at("withOtherNetworks"), cv::parseValue(R"(["mobile","ethernet"])"));

    // The preview offers the current Wi-Fi and says what would happen.
    auto preview = form("onDemand/preview");
    auto row = preview.rows.at(0).as<ValueRow>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label, "Add current Wi-Fi");
    EXPECT_EQ(row->subtitle, "Home");
    // The policy is including and no SSID is listed yet, so "Home" would disconnect. Tapping the
    // row adds it switched on, which turns the answer to connect.
    EXPECT_EQ(preview.footer->rfind("On this network (Wi-Fi \"Home\") the profile would disconnect.", 0), 0u);
    row->onTap();
    EXPECT_EQ(value().at("withSSIDs"), cv::parseValue(R"({"Home":true})"));
    EXPECT_EQ(form("onDemand/preview").footer->rfind("On this network (Wi-Fi \"Home\") the profile would connect.", 0), 0u);

    // Renaming the entry in its field turns it off; its switch turns it on again.
    auto keys = list("onDemand/ssids").itemKeys;
    ASSERT_EQ(keys.size(), 1u);
    {
        FormView entry = item(0);
        auto field = entry.as<InlineRow>()->items.at(0).as<EditableListItem>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholder, "My SSID");
        // The flag belonged to "Home", so the new name starts switched off and {"Home":true}
        // becomes {"Office":false}.
        field->onChanged("Office");
    }
    EXPECT_EQ(value().at("withSSIDs"), cv::parseValue(R"({"Office":false})"));
    {
        // The row is built anew, because the one above still describes the entry before the
        // rename.
        FormView entry = item(0);
        auto toggle = entry.as<InlineRow>()->items.at(1).as<SwitchRow>();
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->label, "Office");
        EXPECT_FALSE(toggle->value);
        toggle->onChanged(true);
    }
    EXPECT_EQ(value().at("withSSIDs"), cv::parseValue(R"({"Office":true})"));

    // Back to "any": the lists stay in the value, and the same entries come back.
    choosePolicy(0);
    EXPECT_EQ(value().at("withSSIDs"), cv::parseValue(R"({"Office":true})"));
    EXPECT_EQ(sections().size(), 2u);
    choosePolicy(2);
    // Equal keys show that the state came from the cache: reading the value again would have made
    // new ones.
    EXPECT_EQ(list("onDemand/ssids").itemKeys, keys);
    EXPECT_EQ(reads, 1);
}

TEST_F(OnDemandEditorSectionsTest, WithoutAKnownWifiTheRowHasNoAction)
{
    // This value has neither list, and the editor must still build from it.
    module = onDemandModule(R"({"policy":"excluding"})");
    network = CurrentNetwork { NetworkKind::ethernet, std::nullopt };
    auto preview = form("onDemand/preview");
    auto row = preview.rows.at(0).as<ValueRow>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->subtitle, kNoCurrentWifiText);
    // An empty onTap leaves the row visible but without an action, as Ethernet has no SSID to add.
    EXPECT_FALSE(row->onTap);
    // Excluding connects on each network that is not listed, and nothing is listed here.
    EXPECT_EQ(preview.footer->rfind("On this network (Ethernet) the profile would connect.", 0), 0u);
}

} // namespace
} // namespace kestrine
