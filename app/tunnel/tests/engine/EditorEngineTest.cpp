// The editors' engine services over the process's controller and the built engine library.

#include "app/tunnel/EditorEngine.h"
#include "app/tunnel/LinuxTunnelController.h"

#include "EngineTestSupport.h"

using namespace kestrine;
using namespace kestrine::testing;

namespace {

// LUMETRA_LIBRARY is set by the member's initialiser, so it is in place before SetUp runs, and the
// member outlives TearDown, so it still holds while the controller is reset.
class EditorEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTunnelControllerForTesting();
        installEditorEngine();
    }
    void TearDown() override
    {
        // The bindings are shared by the whole process; clearing them here keeps the next test
        // from starting with this one's services.
        editorBindings() = {};
        resetTunnelControllerForTesting();
    }
    ScopedEnv m_library { "LUMETRA_LIBRARY", std::string(ENGINE_LIBRARY) };
};

} // namespace

TEST_F(EditorEngine, KeysComeFromTheEngine)
{
    auto keys = editorBindings().keys;
    ASSERT_TRUE(keys);
    std::string privateKey = valueOf(keys->generatePrivateKey());
    // A WireGuard key is 32 bytes, which base64 writes as 11 groups of 4 characters, the last one
    // padded: 44.
    EXPECT_EQ(privateKey.size(), 44u);
    EXPECT_EQ(valueOf(keys->derivePublicKey("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=")), "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    EXPECT_THROW(valueOf(keys->derivePublicKey("not a key")), std::exception);
}

TEST_F(EditorEngine, ImportsAnswerTheConfigurationOfTheExpectedKind)
{
    auto importer = editorBindings().importer;
    ASSERT_TRUE(importer);
    cv::Value wireGuard = valueOf(importer->importWireGuard(readFixture("branch-office.conf")));
    EXPECT_TRUE(wireGuard.is_object());
    // Either member is enough here; the dump shows the whole answer when both are absent.
    EXPECT_TRUE(wireGuard.contains("interface") || wireGuard.contains("peers")) << cv::dumpValue(wireGuard);
    cv::Value openVpn = valueOf(importer->importOpenVpn(readFixture("lab-tcp.ovpn")));
    EXPECT_TRUE(openVpn.is_object());
    // An OpenVPN text offered as WireGuard is refused, never taken for the other kind.
    EXPECT_NE(failureOf(importer->importWireGuard(readFixture("lab-tcp.ovpn"))), "");
}
