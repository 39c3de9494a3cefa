/*
 * Checks that the lookup by type name gives a builder for six module types, and that each builder
 * makes at least one section from its type's default module.
 */
#include "app/model/ModuleEditors.h"
#include "app/model/Module.h"

#include "app/model/tests/support/ModelTestState.h"
#include "app/model/tests/support/ModuleEditorHarness.h"

#include <gtest/gtest.h>

using namespace kestrine;

TEST(ModuleEditorsTest, EverySixTypesHasABuilderThatBuildsItsDefaultModule)
{
    for (const char* type : { "DNS", "HTTPProxy", "IP", "OnDemand", "OpenVPN", "WireGuard" }) {
        SCOPED_TRACE(type);
        auto builder = moduleEditorFor(type);
        ASSERT_TRUE(builder.has_value());
        kestrine::testing::ModuleEditorHarness harness(defaultModuleJson(type), *builder);
        EXPECT_FALSE(harness.sections().empty());
    }
    // Names must match exactly: "dns" finds nothing although "DNS" does.
    for (const char* other : { "", "dns", "Tailscale" })
        EXPECT_FALSE(moduleEditorFor(other).has_value()) << other;
}
