// kestrine-tunnel's import and export-all commands on a real data directory and the GLib loop.

#include "app/tunnel/ImportCommand.h"

#include "app/model/DocumentStore.h"

#include "corvane_core/storage/FileStorage.h"

#include "ImportTestSupport.h"

#include "corvane_core/tests/support/MissingLibrary.h"

#include <cstdio>
#include <map>
#include <sstream>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

class ImportCommand : public ::testing::Test {
protected:
    ImportCommand()
    {
        ::setenv("LUMETRA_LIBRARY", ENGINE_LIBRARY, 1);
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        resetTunnelControllerForTesting();
        // The commands use the file storage under the data directory, not the test's memory store.
        setDocumentStore(nullptr);
    }
    ~ImportCommand() override
    {
        cv::setFileStorageAppId(std::nullopt);
        resetTunnelControllerForTesting();
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("LUMETRA_LIBRARY");
    }

    int command(int (*run)(const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> args)
    {
        std::ostringstream out, err;
        int status = run(args, out, err);
        output = out.str();
        errors = err.str();
        return status;
    }

    ModelTestState model;
    TempDir data;
    TempDir work;
    std::string output;
    std::string errors;
};

std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

TEST_F(ImportCommand, ImportThenExportAll)
{
    std::string mixed = work.write("mixed.zip", ZipBuilder()
                                                    .directory("office/")
                                                    .file("office/home.conf", std::string(kWireGuardText))
                                                    .file("office/Home.ovpn", std::string(kOpenVpnText))
                                                    .file("notes.txt", "skipped")
                                                    .file("bad.conf", std::string(kRefusedWireGuardText))
                                                    .bytes());
    std::string picture = work.write("wg-qr.png", qrPicture(std::string(kWireGuardText)));

    ASSERT_EQ(command(runImportCommand, { mixed, picture }), 0) << errors;
    EXPECT_EQ(output, "Imported 3 profiles. Could not import: bad.\n");
    std::string profiles = data.file("kestrine/profiles");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles), {}), 3);

    // The second run sees the stored profiles: names stay unique.
    ASSERT_EQ(command(runImportCommand, { work.write("home.conf", std::string(kWireGuardText)) }), 0) << errors;
    EXPECT_EQ(output, "Imported 1 profiles.\n");

    std::string archive = work.file("out.zip");
    ASSERT_EQ(command(runExportAllCommand, { archive }), 0) << errors;
    EXPECT_EQ(output, "Exported 4 profiles.\n");
    EXPECT_EQ(fileMode(archive), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : readArchive(textBytesOf(readWhole(archive)))) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.mode, 0100600u);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "Home.ovpn", "Imported_profile.conf", "home.conf", "home_2.conf" }));

    if (std::filesystem::exists("/usr/bin/zipinfo")) {
        std::string listing = commandOutput("/usr/bin/zipinfo '" + archive + "'");
        std::size_t ownerOnly = 0;
        for (std::size_t at = 0; (at = listing.find("-rw-------", at)) != std::string::npos; ++at)
            ++ownerOnly;
        EXPECT_EQ(ownerOnly, 4u) << listing;
    }
}

TEST_F(ImportCommand, FailuresAndUsage)
{
    EXPECT_EQ(command(runImportCommand, {}), 2);
    EXPECT_EQ(command(runExportAllCommand, {}), 2);
    EXPECT_EQ(command(runExportAllCommand, { work.file("out.zip") }), 1);
    EXPECT_EQ(errors, "kestrine-tunnel: Format error: No profile has a WireGuard or OpenVPN connection to export.\n");
    EXPECT_EQ(command(runImportCommand, { work.write("link.png", qrPicture("https://example.org")) }), 1);
    EXPECT_EQ(errors, "kestrine-tunnel: Format error: This QR code does not hold a WireGuard or OpenVPN configuration.\n");
    // A refused file: the client's text, then the engine's sentence naming the directive.
    EXPECT_EQ(command(runImportCommand, { work.write("hooks.ovpn", "client\nremote vpn.example.com 1194\nscript-security 2\nup /etc/x.sh\n") }), 1);
    EXPECT_EQ(errors.rfind("kestrine-tunnel: Format error: Lumetra rejected this configuration: The \"script-security\" directive", 0), 0u) << errors;
    EXPECT_EQ(command(runImportCommand, { work.write("wg.conf", "[Interface]\nPrivateKey = bad\n") }), 1);
    EXPECT_NE(errors.find("The \"PrivateKey\" of the [Interface] section is not a WireGuard key"), std::string::npos) << errors;
    EXPECT_EQ(command(runImportCommand, { work.file("missing.conf") }), 1);
    EXPECT_NE(errors.find("No such file or directory"), std::string::npos) << errors;
}

} // namespace

namespace {

// Every file under the folder with its bytes: what a failed command must leave as it found it.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored); it != std::filesystem::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            files[std::filesystem::relative(it->path(), folder).string()] = readWhole(it->path().string());
    return files;
}

// One feature per library opened on first use, run by kestrine-tunnel with that library made
// unloadable by the dynamic loader itself: the command fails with the library's sentence, leaves
// the stored documents as they were and raises nothing past its own error.
TEST_F(ImportCommand, EachFeatureWithoutItsLibraryFailsClearlyAndLeavesTheStoreAsItWas)
{
    ASSERT_EQ(command(runImportCommand, { work.write("home.conf", std::string(kWireGuardText)) }), 0) << errors;
    const std::string archive = work.write("one.zip", ZipBuilder().file("office.conf", std::string(kWireGuardText)).bytes());
    const std::string picture = work.write("wg-qr.png", qrPicture(std::string(kWireGuardText)));
    struct Case {
        const char* feature;
        const char* soname;
        std::string arguments;
        // What the error says: the library's sentence; for the engine, which links libcrypto, the
        // loader's own refusal of the engine naming the library.
        std::string expected;
    };
    const Case cases[] = {
        { "zip import", CV_ZIP_SONAME, "import '" + archive + "'", CV_ZIP_SONAME " cannot be loaded: " },
        { "zip export", CV_ZIP_SONAME, "export-all '" + work.file("out.zip") + "'", CV_ZIP_SONAME " cannot be loaded: " },
        { "QR import", CV_ZBAR_SONAME, "import '" + picture + "'", CV_ZBAR_SONAME " cannot be loaded: " },
        { "key generation", CV_CRYPTO_SONAME, "engine genkey", "/" CV_CRYPTO_SONAME ": " },
    };
    const auto before = filesUnder(data.path());
    ASSERT_EQ(before.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        auto child = cv::testing::runCommandWithoutLibrary(c.soname,
            "XDG_DATA_HOME='" + data.path().string() + "' LUMETRA_LIBRARY='" ENGINE_LIBRARY "' '" KESTRINE_TUNNEL_TOOL "' " + c.arguments);
        EXPECT_EQ(child.status, 1) << child.output;
        EXPECT_NE(child.output.find("kestrine-tunnel: "), std::string::npos) << child.output;
        EXPECT_NE(child.output.find(c.expected), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Uncaught"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("ERROR: AddressSanitizer"), std::string::npos) << child.output;
        EXPECT_EQ(filesUnder(data.path()), before);
        EXPECT_FALSE(std::filesystem::exists(work.file("out.zip")));
    }
}

} // namespace
