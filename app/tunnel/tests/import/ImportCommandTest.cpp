// kestrine-tunnel's import and export-all commands on a real data directory and the GLib loop.

#include "app/tunnel/ImportCommand.h"

#include "app/model/DocumentStore.h"

#include "corvane_core/storage/FileStorage.h"

#include "ImportTestSupport.h"

#include "app/model/Localization.h"
#include "corvane_core/tests/support/MissingLibrary.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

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

    // One entry failed: the summary, then its reason, and a status a script sees.
    ASSERT_EQ(command(runImportCommand, { mixed, picture }), 1) << errors;
    EXPECT_EQ(output, "Imported 3 profiles. Could not import: bad.\n");
    EXPECT_EQ(errors.rfind("kestrine-tunnel: bad: Format error: Lumetra rejected this configuration: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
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

// An archive that fails after many of its entries were written to temporary files leaves no file.
TEST_F(ImportCommand, AnArchiveFailingPartOfTheWayLeavesNoFile)
{
    std::vector<std::pair<std::string, std::string>> configurations;
    for (int i = 0; i < 100; ++i)
        configurations.emplace_back("wg-" + std::to_string(i) + ".conf", std::string(kWireGuardText));
    std::string archive = work.write("all.zip", archiveFailingAtItsEnd(configurations));
    EXPECT_EQ(command(runImportCommand, { archive }), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "kestrine-tunnel: Format error: Not a zip archive\n");
    std::string profiles = data.file("kestrine/profiles");
    if (std::filesystem::exists(profiles))
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles), {}), 0);
}

// The lines left out of a file follow the summary on standard output, one a line; they are no failure.
TEST_F(ImportCommand, LinesLeftOutFollowTheSummary)
{
    std::string file = work.write("provider.ovpn", std::string(kOpenVpnText) + "setenv PUSH_PEER_INFO\npush-peer-info\nsetenv UV_PLAN basic\n");
    ASSERT_EQ(command(runImportCommand, { file, work.write("home.conf", std::string(kWireGuardText)) }), 0) << errors;
    EXPECT_EQ(output,
        "Imported 2 profiles.\n"
        "provider: The line \"setenv PUSH_PEER_INFO\" was left out: only UV_ variables and FORWARD_COMPATIBLE are passed on.\n"
        "provider: The line \"push-peer-info\" was left out: it would send the server details of this computer.\n");
    EXPECT_EQ(errors, "");
}

// A QR picture imported from the shell is named in the user's language, as the client names it.
TEST_F(ImportCommand, NamesAQrImportInTheUsersLanguage)
{
    std::string picture = work.write("wg.png", qrPicture(std::string(kWireGuardText)));
    const char* old = std::getenv("LC_ALL");
    std::string saved = old ? old : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    int status = command(runImportCommand, { picture });
    old ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
    resolveAppLocale({ "en_US.UTF-8" });
    ASSERT_EQ(status, 0) << errors;
    std::string stored = readWhole(std::filesystem::directory_iterator(data.file("kestrine/profiles"))->path().string());
    EXPECT_NE(stored.find("\"Importiertes Profil\""), std::string::npos) << stored;
}

// A zip onto a full disk: what fits is stored, every entry that does not is named with its reason.
TEST_F(ImportCommand, AFullDiskNamesEveryEntryThatFailedWithItsReason)
{
    std::string profiles = data.file("kestrine");
    std::filesystem::create_directories(profiles);
    if (::geteuid() != 0 || ::mount("tmpfs", profiles.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24k,mode=0700") != 0)
        GTEST_SKIP() << "a small tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount { profiles };
    ZipBuilder zip;
    for (int i = 0; i < 60; ++i)
        zip.file("wg-" + std::to_string(1000 + i) + ".conf", std::string(kWireGuardText));
    int status = command(runImportCommand, { work.write("many.zip", zip.bytes()) });
    EXPECT_EQ(status, 1) << output << errors;
    EXPECT_NE(output.find(" Could not import: "), std::string::npos) << output;
    std::size_t failed = std::count(output.begin(), output.end(), ',') + 1;
    EXPECT_EQ(static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n')), failed) << errors;
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    EXPECT_NE(errors.find("kestrine-tunnel: wg-1059: "), std::string::npos) << errors;
}

// --help lists every command the README documents.
TEST(ImportCommandHelp, ListsEveryDocumentedCommand)
{
    std::string help = commandOutput(std::string(TUNNEL_CLI) + " --help");
    for (const char* command : { "engine genkey", "engine pubkey", "engine import FILE", "engine export", "connect PROFILE.json", "network",
             "import FILE", "export-all OUT.zip", "remote-pcs list", "remote-pcs add", "remote-pcs toggle", "remote-pcs remove",
             "remote-pcs pairing", "remote-pcs autostart" })
        EXPECT_NE(help.find("  " + std::string(command)), std::string::npos) << command << " in\n" << help;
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
