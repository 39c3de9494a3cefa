// Picked files: names, limits, the summary, and archives of configurations with their limits.

#include "app/tunnel/ArchiveImport.h"
#include "app/tunnel/FileImport.h"

#include "app/model/AppLog.h"
#include "app/model/Localization.h"

#include "ImportTestSupport.h"

#include <algorithm>
#include <set>

using namespace kestrine;
using namespace kestrine::testing;

namespace {

using FileImport = ImportTest;

TEST(ImportNames, ExtensionsAndConfigurationTexts)
{
    struct {
        const char* name;
        std::optional<std::string> extension;
    } extensions[] = {
        { "home.conf", "conf" }, { "a.CONF", "conf" }, { "archive.tar.ZIP", "zip" }, { ".conf", std::nullopt },
        { "noextension", std::nullopt }, { "trailing.", "" }, { "", std::nullopt },
    };
    for (const auto& c : extensions)
        EXPECT_EQ(fileExtension(c.name), c.extension) << c.name;
    EXPECT_TRUE(isZipFile({ "all.Zip", std::nullopt, std::nullopt }));
    EXPECT_FALSE(isZipFile({ ".zip", std::nullopt, std::nullopt }));

    struct {
        const char* text;
        bool config;
    } texts[] = {
        { "  \n[Interface]\nPrivateKey = x", true },
        { "# comment\nclient\n", true },
        { "# comment\n  remote host 1194\n", true },
        { "dev tun", true },
        { "\tproto udp", true },
        { "{\"id\":1}", true },
        { "https://example.org/[Interface]", false },
        { "clients\nremoteness\n", false },
        { "Client\n", false },
        // As providers write them: a byte-order mark, blank and comment lines, CR LF.
        { "\xEF\xBB\xBF[Interface]\r\nPrivateKey = x\r\n", true },
        { "# Provider, server 12\n; made today\n\n[Interface]\nPrivateKey = x", true },
        { "\r\n\r\n[Interface]\r\n", true },
        { "\xEF\xBB\xBF" "client\r\ndev tun\r\n", true },
        { "# only a comment\n; and another\n", false },
        { "[Peer]\n[Interface]\n", false },
        { "", false },
    };
    for (const auto& c : texts)
        EXPECT_EQ(looksLikeConfigText(c.text), c.config) << c.text;

    EXPECT_EQ(importSummaryText(2, {}), "Imported 2 profiles.");
    EXPECT_EQ(importSummaryText(0, { "x" }), "Imported 0 profiles. Could not import: x.");
    EXPECT_EQ(importSummaryText(1, { "bad", "worse" }), "Imported 1 profiles. Could not import: bad, worse.");
    EXPECT_EQ(profileNameOfFile("home.conf"), "home");
    EXPECT_EQ(profileNameOfFile("my.home.ovpn"), "my.home");
    EXPECT_EQ(profileNameOfFile("plain"), "plain");
}

TEST_F(FileImport, PickedConfigurationFiles)
{
    cv::CVPickedFile home { "home.conf", std::nullopt, textBytesOf(kWireGuardText) };
    PickedFilesImport single = run(importPickedFiles({ home }));
    EXPECT_FALSE(single.showsSummary);
    EXPECT_EQ(single.tally.count, 1);
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home" }));

    TempDir dir;
    cv::CVPickedFile work { "work.ovpn", dir.write("work.ovpn", std::string(kOpenVpnText)), std::nullopt };
    PickedFilesImport both = run(importPickedFiles({ home, work }));
    EXPECT_TRUE(both.showsSummary);
    EXPECT_EQ(both.summaryText(), "Imported 2 profiles.");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home", "home 2", "work" }));

    // Its name up to the last "." is empty.
    run(importPickedFiles({ { ".conf", std::nullopt, textBytesOf(kWireGuardText) } }));
    EXPECT_EQ(profileNames().back(), "Imported profile");
}

TEST_F(FileImport, LimitsAndFailuresEndTheAction)
{
    TempDir dir;
    cv::CVPickedFile big { "big.conf", std::nullopt, cv::Bytes(kMaxConfigFileBytes + 1, ' ') };
    EXPECT_EQ(failure(importPickedFiles({ big })), "Format error: big.conf: file too large");
    cv::CVPickedFile bigOnDisk { "big.conf", dir.sparse("big.conf", kMaxConfigFileBytes + 1), std::nullopt };
    EXPECT_EQ(failure(importPickedFiles({ bigOnDisk })), "Format error: big.conf: file too large");
    cv::CVPickedFile bigArchive { "all.zip", dir.sparse("all.zip", kMaxArchiveBytes + 1), std::nullopt };
    EXPECT_EQ(failure(importPickedFiles({ bigArchive })), "Format error: all.zip: file too large");
    cv::CVPickedFile device { "zero.conf", std::string("/dev/zero"), std::nullopt };
    EXPECT_EQ(failure(importPickedFiles({ device })), "Format error: Not a regular file: /dev/zero");
    EXPECT_TRUE(profiles().empty());

    // The refused second file ends the action: the first stays imported, the third is never read.
    cv::CVPickedFile good { "good.conf", std::nullopt, textBytesOf(kWireGuardText) };
    cv::CVPickedFile bad { "bad.conf", std::nullopt, textBytesOf(kRefusedWireGuardText) };
    cv::CVPickedFile later { "later.conf", dir.write("later.conf", std::string(kWireGuardText)), std::nullopt };
    EXPECT_EQ(failure(importPickedFiles({ good, bad, later })), "Format error: Lumetra rejected this configuration");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "good" }));
}

// Refuses the writes whose order (from 0) is listed.
class RefusingWritesStore : public MemoryDocumentStore {
public:
    std::set<int> refused;
    int writes = 0;
    cv::Task<void> write(std::string key, cv::Bytes bytes) override
    {
        if (refused.count(writes++))
            return refuse();
        return MemoryDocumentStore::write(std::move(key), std::move(bytes));
    }
    static cv::Task<void> refuse()
    {
        throw cv::StateError("disk full");
        co_return;
    }
};

TEST_F(FileImport, AFailedWriteIsThatFilesFailureAndTheOthersAreStored)
{
    auto store = std::make_shared<RefusingWritesStore>();
    setDocumentStore(store);
    std::string text(kWireGuardText);
    cv::Bytes archive = ZipBuilder().file("a/home.conf", text).file("b/home.conf", text).file("c/home.conf", text).bytes();
    store->refused = { 1 };
    PickedFilesImport imported = run(importPickedFiles({ { "all.zip", std::nullopt, archive } }));
    EXPECT_EQ(imported.summaryText(), "Imported 2 profiles. Could not import: home.");
    // Names are unique within the batch too: the failed one had taken "home 2".
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home", "home 3" }));
    EXPECT_EQ(store->files().size(), 2u);

    // Among configuration files the failed write ends the action with its failure; the files
    // around it are stored.
    store->writes = 0;
    store->refused = { 1 };
    cv::CVPickedFile a { "a.conf", std::nullopt, textBytesOf(kWireGuardText) };
    cv::CVPickedFile b { "b.conf", std::nullopt, textBytesOf(kWireGuardText) };
    cv::CVPickedFile c { "c.ovpn", std::nullopt, textBytesOf(kOpenVpnText) };
    EXPECT_EQ(failure(importPickedFiles({ a, b, c })), "Bad state: disk full");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home", "home 3", "a", "c" }));
    EXPECT_EQ(store->files().size(), 4u);
}

TEST_F(FileImport, PickAndImport)
{
    EXPECT_EQ(failure(pickAndImportFiles()),
        "Unsupported operation: CV.Platform.fileStorage.pick: this target has no file picker binding (media.pick).");
    fakePicker({});
    EXPECT_EQ(run(pickAndImportFiles()), std::nullopt);
    EXPECT_EQ(pickRequests.back(), cv::parseValue(R"({"type":"any","multiple":true})"));

    fakePicker({ pickedBytes("home.conf", textBytesOf(kWireGuardText)) });
    EXPECT_EQ(run(pickAndImportFiles()), std::nullopt);
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home" }));

    fakePicker({ pickedBytes("a.conf", textBytesOf(kWireGuardText)), pickedBytes("b.ovpn", textBytesOf(kOpenVpnText)) });
    EXPECT_EQ(run(pickAndImportFiles()), "Imported 2 profiles.");
    // The page went away while the picker was open: nothing is imported.
    EXPECT_EQ(run(pickAndImportFiles([] { return false; })), std::nullopt);
    EXPECT_EQ(profiles().size(), 3u);
}

// The lines the engine leaves out reach the summary, named by the stored profile, even for a single
// file; an entry that failed adds none.
TEST_F(FileImport, LinesLeftOutReachTheSummary)
{
    resolveAppLocale({ "en_US.UTF-8" });
    const std::string peerInfo = std::string(kOpenVpnText) + "setenv PUSH_PEER_INFO\n";
    const std::string note = "The line \"setenv PUSH_PEER_INFO\" was left out: only UV_ variables and FORWARD_COMPATIBLE are passed on.";
    fakePicker({ pickedBytes("vpn.ovpn", textBytesOf(peerInfo)) });
    EXPECT_EQ(run(pickAndImportFiles()), "Imported 1 profiles. Some lines were left out. vpn: " + note);

    cv::Bytes archive = ZipBuilder()
                            .file("vpn.ovpn", peerInfo)
                            .file("peer.ovpn", std::string(kOpenVpnText) + "push-peer-info\n")
                            .file("bad.ovpn", peerInfo + "up /bin/true\n")
                            .file("plain.conf", std::string(kWireGuardText))
                            .bytes();
    PickedFilesImport imported = run(importPickedFiles({ { "all.zip", std::nullopt, archive } }));
    EXPECT_EQ(imported.tally.notes,
        (std::vector<std::string> { "vpn 2: " + note,
            "peer: The line \"push-peer-info\" was left out: it would send the server details of this computer." }));
    EXPECT_EQ(imported.tally.failedNames, (std::vector<std::string> { "bad" }));
    EXPECT_EQ(imported.summaryText().rfind("Imported 3 profiles. Could not import: bad. Some lines were left out. vpn 2: ", 0), 0u)
        << imported.summaryText();
    // The client's own sentence is in the user's language.
    resolveAppLocale({ "de_DE.UTF-8" });
    EXPECT_NE(imported.summaryText().find(" bad. Einige Zeilen wurden ausgelassen. vpn 2: "), std::string::npos) << imported.summaryText();
    resolveAppLocale({ "en_US.UTF-8" });

    // Without notes a single file still needs no summary.
    fakePicker({ pickedBytes("home.conf", textBytesOf(kWireGuardText)) });
    EXPECT_EQ(run(pickAndImportFiles()), std::nullopt);
}

using ArchiveImport = ImportTest;

// The text form of readConfigsFromZip's failure; empty when it succeeds.
std::string archiveFailure(const cv::Bytes& archive)
{
    try {
        readConfigsFromZip(archive);
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return {};
}

std::vector<std::string> namesOf(const std::vector<ArchiveConfiguration>& configurations)
{
    std::vector<std::string> names;
    for (const auto& configuration : configurations)
        names.push_back(configuration.name);
    return names;
}

TEST_F(ArchiveImport, MixedArchive)
{
    cv::Bytes mixed = ZipBuilder()
                          .directory("configs/")
                          .directory("configs/office/")
                          .file("configs/office/home.conf", std::string(kWireGuardText))
                          .file("__MACOSX/configs/._home.conf", "mac resource fork")
                          .file(".hidden.conf", std::string(kWireGuardText))
                          .file("configs/.also-hidden.ovpn", std::string(kOpenVpnText))
                          .file("notes.txt", "not a configuration")
                          .file("work.OVPN", std::string(kOpenVpnText), true)
                          .file("windows\\style\\path.conf", std::string(kWireGuardText))
                          .file("bad.conf", std::string(kRefusedWireGuardText))
                          .file("../../escape.conf", std::string(kWireGuardText))
                          .bytes();
    EXPECT_EQ(namesOf(readConfigsFromZip(mixed)), (std::vector<std::string> { "home", "work", "path", "bad", "escape" }));

    fakePicker({ pickedBytes("mixed.zip", mixed), pickedBytes("extra.conf", textBytesOf(kWireGuardText)) });
    EXPECT_EQ(run(pickAndImportFiles()), "Imported 5 profiles. Could not import: bad.");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "home", "work", "path", "escape", "extra" }));
    // Entry names became profile names only: every stored file is profiles/<UUID>.json.
    ASSERT_EQ(model.store->files().size(), 5u);
    for (const auto& profile : profiles())
        EXPECT_TRUE(model.store->files().contains("profiles/" + profile.id() + ".json"));

    // An entry holding a NUL byte fails alone; the others are imported.
    cv::Bytes withNul = ZipBuilder()
                            .file("cut.conf", std::string(kWireGuardText).insert(10, std::string(1, '\0')))
                            .file("whole.conf", std::string(kWireGuardText))
                            .bytes();
    PickedFilesImport nul = run(importPickedFiles({ { "nul.zip", std::nullopt, withNul } }));
    EXPECT_EQ(nul.summaryText(), "Imported 1 profiles. Could not import: cut.");
    EXPECT_EQ(profileNames().back(), "whole");

    // An archive alone always has its summary, also when its one configuration fails.
    PickedFilesImport refused = run(importPickedFiles({ { "x.zip", std::nullopt, ZipBuilder().file("x.conf", "[Interface]\nPostUp = id\n").bytes() } }));
    EXPECT_EQ(refused.summaryText(), "Imported 0 profiles. Could not import: x.");
}

// The engine reads the entries of a large archive a few at once on the workers; the names are still
// given in the entries' order, a name already stored or taken by an earlier entry gets the next
// number, and an entry that fails takes no name.
TEST_F(ArchiveImport, ManyEntriesAreNamedInTheirOrder)
{
    run(importPickedFiles({ { "same.conf", std::nullopt, textBytesOf(kWireGuardText) } }));
    ZipBuilder archive;
    std::vector<std::string> expected { "same" };
    for (int i = 0; i < 100; ++i) {
        std::string name = i % 10 == 0 ? "same" : "wg-" + std::to_string(i);
        bool refused = i % 7 == 3;
        archive.file(std::to_string(1000 + i) + "/" + name + ".conf", std::string(refused ? kRefusedWireGuardText : kWireGuardText));
        if (refused)
            continue;
        expected.push_back(name == "same" ? "same " + std::to_string(2 + std::count_if(expected.begin(), expected.end(), [](const std::string& n) { return n.starts_with("same "); })) : name);
    }
    PickedFilesImport imported = run(importPickedFiles({ { "many.zip", std::nullopt, archive.bytes() } }));
    EXPECT_EQ(imported.summaryText().substr(0, 22), "Imported 86 profiles. ");
    EXPECT_EQ(profileNames(), expected);
}

// An archive that starts the action is read while its entries go to the engine; one that fails part of
// the way adds nothing (nor its notes to the app log), as one failing before its first entry. After
// a configuration file it is read whole first, and the file is stored all the same.
TEST_F(ArchiveImport, AnArchiveFailingPartOfTheWayAddsNothing)
{
    const std::string peerInfo = std::string(kOpenVpnText) + "setenv PUSH_PEER_INFO\n";
    std::vector<std::pair<std::string, std::string>> configurations { { "vpn.ovpn", peerInfo } };
    for (int i = 0; i < 70; ++i)
        configurations.emplace_back("wg-" + std::to_string(i) + ".conf", std::string(kWireGuardText));
    cv::Bytes failing = archiveFailingAtItsEnd(configurations);
    auto loggedImports = [] {
        std::size_t count = 0;
        if (auto log = globalInstanceOrNull<AppLog>()) {
            for (const auto& entry : log->entries)
                count += entry.message.starts_with("Imported \"vpn\": ") ? 1 : 0;
        }
        return count;
    };

    EXPECT_EQ(failure(importPickedFiles({ { "all.zip", std::nullopt, failing } })), "Format error: Not a zip archive");
    EXPECT_EQ(failure(importZipEntries(failing)), "Format error: Not a zip archive");
    EXPECT_TRUE(profiles().empty());
    EXPECT_TRUE(model.store->files().empty());
    EXPECT_EQ(loggedImports(), 0u);

    cv::CVPickedFile good { "good.conf", std::nullopt, textBytesOf(kWireGuardText) };
    EXPECT_EQ(failure(importPickedFiles({ good, { "all.zip", std::nullopt, failing } })), "Format error: Not a zip archive");
    EXPECT_EQ(profileNames(), (std::vector<std::string> { "good" }));
    EXPECT_EQ(loggedImports(), 0u);

    // Whole, the same entries are all imported, the note logged once.
    ZipBuilder whole;
    for (const auto& [name, text] : configurations)
        whole.file(name, text);
    whole.file("last.conf", std::string(kWireGuardText));
    PickedFilesImport imported = run(importPickedFiles({ { "all.zip", std::nullopt, whole.bytes() } }));
    EXPECT_EQ(imported.tally.count, 72);
    EXPECT_EQ(profiles().size(), 73u);
    EXPECT_EQ(profileNames()[1], "vpn");
    EXPECT_EQ(profileNames().back(), "last");
    EXPECT_EQ(loggedImports(), 1u);
}

// Entry names decode as the archive says: UTF-8 where its flag or a Unicode path field says so, or
// where the name already is valid UTF-8; else the code page of the system that made the archive
// (CP437 from DOS and Windows archivers, Latin-1 from those of Unix and macOS).
TEST(ArchiveNames, EntryNamesDecodeAsTheArchiveSays)
{
    auto names = [](const cv::Bytes& archive) {
        std::vector<std::string> found;
        for (const auto& entry : readConfigsFromZip(archive))
            found.push_back(entry.name);
        return found;
    };
    EXPECT_EQ(names(ZipBuilder().file("caf\xC3\xA9.conf", "a").file("\xE6\x97\xA5\xE6\x9C\xAC.ovpn", "b").bytes()),
              (std::vector<std::string> { "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC" }));
    cv::Bytes older = withoutUtf8Flags(ZipBuilder()
                                           .fileWithRawName("Gr\x81\xE1" "e.conf", "b", ZIP_OPSYS_DOS) // CP437: ü, ß
                                           .fileWithRawName("na\xC3\xAFve.ovpn", "c")                 // UTF-8 without the flag
                                           .fileWithRawName("\x8E" "le\x94.conf", "d", ZIP_OPSYS_WINDOWS_NTFS) // CP437: Ä, ö
                                           .fileWithRawName("M\xFC" "nchen.conf", "e")                // Latin-1 from Unix: ü
                                           .fileWithRawName("Z\xFC" "rich.ovpn", "f", ZIP_OPSYS_OS_X) // Latin-1 from macOS
                                           .fileWithRawName("caf\x82.conf", "g", ZIP_OPSYS_DOS, "caf\xC3\xA9.conf") // the field says
                                           .bytes());
    EXPECT_EQ(names(older), (std::vector<std::string> { "Gr\xC3\xBC\xC3\x9F" "e", "na\xC3\xAFve", "\xC3\x84" "le\xC3\xB6",
                                "M\xC3\xBC" "nchen", "Z\xC3\xBC" "rich", "caf\xC3\xA9" }));
}

TEST_F(ArchiveImport, OnlyConfigurationsAreKept)
{
    cv::Bytes archive = ZipBuilder()
                            .file("__MACOSX/._a.conf", "x")
                            .file(".hidden.conf", "x")
                            .file("notes.txt", "x")
                            .file("a.CONF", "[Interface]\n\xC3")
                            .bytes();
    auto found = readConfigsFromZip(archive);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "a");
    EXPECT_EQ(found[0].text, "[Interface]\n\xEF\xBF\xBD");

    static const cv::Bytes emptyArchive { 'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_TRUE(readConfigsFromZip(emptyArchive).empty());
}

TEST_F(ArchiveImport, FileCountIsCheckedBeforeAnythingIsSkipped)
{
    auto archiveOf = [](int files, int directories) {
        ZipBuilder builder;
        for (int i = 0; i < directories; ++i)
            builder.directory("folder" + std::to_string(i) + "/");
        builder.file("folder0/one.conf", std::string(kWireGuardText));
        for (int i = 1; i < files; ++i)
            builder.file("folder0/note" + std::to_string(i) + ".txt", "");
        return builder.bytes();
    };
    EXPECT_EQ(namesOf(readConfigsFromZip(archiveOf(1000, 20))), (std::vector<std::string> { "one" }));
    cv::Bytes tooMany = archiveOf(1001, 0);
    EXPECT_EQ(archiveFailure(tooMany), "Format error: The archive has too many files");
    EXPECT_EQ(failure(importZipEntries(tooMany)), "Format error: The archive has too many files");
    EXPECT_TRUE(profiles().empty());
}

TEST_F(ArchiveImport, SizeLimits)
{
    // Each declared size: 1 MiB passes, one byte more does not.
    EXPECT_EQ(archiveFailure(ZipBuilder().file("max.conf", std::string(kMaxConfigFileBytes, ' ')).bytes()), "");
    EXPECT_EQ(archiveFailure(ZipBuilder().file("sub/big.conf", std::string(kMaxConfigFileBytes + 1, ' ')).bytes()),
        "Format error: big.conf: file too large");

    // Together: 32 entries of 1 MiB pass, a 33rd just under 1 MiB does not. Deflated, the archive is
    // small; only the declared sizes count. Skipped entries are not counted.
    ZipBuilder full;
    for (int i = 0; i < 32; ++i)
        full.file("part" + std::to_string(i) + ".conf", std::string(kMaxConfigFileBytes, ' '));
    full.file("skipped.txt", std::string(kMaxConfigFileBytes, ' '));
    EXPECT_EQ(archiveFailure(full.bytes()), "");
    ZipBuilder over;
    for (int i = 0; i < 33; ++i)
        over.file("part" + std::to_string(i) + ".conf", std::string(kMaxConfigFileBytes - 1, ' '));
    cv::Bytes overBytes = over.bytes();
    EXPECT_LT(overBytes.size(), kMaxConfigFileBytes);
    EXPECT_EQ(archiveFailure(overBytes), "Format error: The archive is too large");

    // Bombs whose headers declare 100 bytes: unpacking stops one byte past what they declare, so
    // lying entries cannot add up past the declared total either.
    EXPECT_EQ(archiveFailure(lyingArchive("lie.conf", 50 * kMiB, 100)), "Format error: lie.conf: file too large");
    EXPECT_EQ(archiveFailure(lyingArchive("lie.conf", 1000, 100)), "Format error: lie.conf: file too large");
    EXPECT_EQ(archiveFailure(lyingArchive("honest.conf", 100, 100)), "");
}

TEST_F(ArchiveImport, NotAnArchive)
{
    cv::Bytes valid = ZipBuilder().file("a.conf", std::string(kWireGuardText)).bytes();
    cv::Bytes truncated(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() / 2));
    cv::Bytes corrupted = valid;
    corrupted[40] ^= 0xFF;
    for (const cv::Bytes& bytes : { cv::Bytes {}, textBytesOf("PK"), textBytesOf("hello world"), textBytesOf("PK\x03\x04 not really"),
             truncated, cv::Bytes(valid.begin() + 1, valid.end()) }) {
        EXPECT_EQ(failure(importZipEntries(bytes)), "Format error: Not a zip archive") << bytes.size();
    }
    EXPECT_EQ(failure(importZipEntries(corrupted)), "Format error: Not a zip archive");
}

} // namespace
