// Exports: file names, the archive read back, owner-only files, and the save dialog with its
// fallbacks.

#include "app/tunnel/ConfigurationExport.h"

#include "app/tunnel/ConfigurationImport.h"

#include "ImportTestSupport.h"

using namespace kestrine;
using namespace kestrine::testing;

namespace {

using ConfigurationExportTest = ImportTest;

// The cases need no fixture. In "../My VPN: test" the two leading dots go first, then "/", " ",
// ":" and " " become one "_" each, which gives "_My_VPN__test". Letters, digits and "=+_-." pass
// as they are, and 100 characters are cut to 64. A name with nothing left after trimming blanks
// and leading dots becomes "tunnel", so a file name is never just an extension.
TEST(ExportNames, Sanitised)
{
    struct {
        std::string name;
        std::string stem;
    } cases[] = {
        { "Home", "Home" },
        { "../My VPN: test", "_My_VPN__test" },
        { "  padded\t", "padded" },
        { "   ", "tunnel" },
        { "...", "tunnel" },
        { "", "tunnel" },
        { ".hidden", "hidden" },
        { "a=b+c_d-e.f", "a=b+c_d-e.f" },
        { std::string(100, 'x'), std::string(64, 'x') },
        // One "_" per code point, whatever its length in bytes.
        { "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92", "Caf_____" },
        { "bad\xFFutf", "bad_utf" },
        { "a/b\\c\nd", "a_b_c_d" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeExportFileName(c.name), c.stem) << c.name;

    // The pairs read as name then extension, while ConfigurationExport is filled as extension,
    // name, text, so the two are swapped here. The text stays empty because these cases look at
    // names only.
    auto names = [](std::vector<std::pair<std::string, std::string>> exports) {
        std::vector<ConfigurationExport> list;
        for (auto& [name, extension] : exports)
            list.push_back({ extension, name, "" });
        return exportEntryNames(list);
    };
    // Names are compared without regard to case but keep their own spelling. Otherwise "Home.conf"
    // and "home.conf" would overwrite each other when unpacked on a file system that ignores case.
    EXPECT_EQ(names({ { "Home", "conf" }, { "home", "conf" } }), (std::vector<std::string> { "Home.conf", "home-2.conf" }));
    EXPECT_EQ(names({ { "A", "conf" }, { "A", "conf" }, { "A", "conf" } }),
        (std::vector<std::string> { "A.conf", "A-2.conf", "A-3.conf" }));
    // The extension is part of the comparison, so one stem may appear once for each kind of
    // configuration.
    EXPECT_EQ(names({ { "A", "conf" }, { "A", "ovpn" } }), (std::vector<std::string> { "A.conf", "A.ovpn" }));
    // A number is given only if the resulting name is free too: "a.conf" clashes with "A.conf",
    // "a-2.conf" clashes with the profile really called "A-2", and "a-3.conf" is the first one
    // left.
    EXPECT_EQ(names({ { "A-2", "conf" }, { "A", "conf" }, { "a", "conf" } }),
        (std::vector<std::string> { "A-2.conf", "A.conf", "a-3.conf" }));
    EXPECT_EQ(exportResultMessage(2, 0), "Exported 2 profiles.");
    EXPECT_EQ(exportResultMessage(2, 1), "Exported 2 profiles; 1 without a connection were left out.");
}

TEST(ExportArchive, EntriesAreOwnerOnly)
{
    std::vector<ConfigurationExport> exports {
        { "conf", "Home", "[Interface]\nPrivateKey = secret\n" },
        { "ovpn", "home", "client\n" },
        { "conf", "../etc/passwd", "" },
    };
    // The archive is built and read back in memory, so these checks see what was put in the zip
    // itself, not what some unpacking tool makes of it.
    auto entries = readArchive(exportAllToZip(exports));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Home.conf");
    EXPECT_EQ(entries[1].name, "home.ovpn");
    // The leading dots are dropped and both slashes replaced, so the entry has no directory part
    // and cannot climb out of the folder it is unpacked into.
    EXPECT_EQ(entries[2].name, "_etc_passwd.conf");
    // Entries keep the order of the exports, which lets one index serve both lists. The size
    // assertion above must stop the test first if the counts differ.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].content, exports[i].text);
        // A zip reader takes the permission bits from an entry's attributes according to the
        // system named as its maker, so the mode below has its meaning only together with the Unix
        // mark.
        EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
        // 0100600 is the regular file type, 0100000, together with read and write for the owner,
        // 0600.
        EXPECT_EQ(entries[i].mode, 0100600u) << entries[i].name;
    }
    EXPECT_TRUE(readArchive(exportAllToZip({})).empty());
}

TEST_F(ConfigurationExportTest, ProfilesWithoutAConfigurationAreLeftOut)
{
    Profile wireGuard = run(importProfileText(std::string(kWireGuardText), "Office"));
    Profile openVpn = run(importProfileText(std::string(kOpenVpnText), "Lab"));
    Profile empty = Profile::empty("Empty");
    Module inactive = wireGuard.modules().at(0);
    // Three ways to have nothing to export are set up here and around this line: no module at all,
    // a module that is present but not active, and an active module whose configuration is null.
    Profile notActive = empty.withModule(inactive, false);
    Profile nullConfiguration = empty.withModule(inactive.withValueKey("configuration", cv::Value()), true);

    auto office = run(exportProfileConfig(wireGuard));
    ASSERT_TRUE(office);
    EXPECT_EQ(office->extension, "conf");
    EXPECT_EQ(office->name, "Office");
    EXPECT_NE(office->text.find("Endpoint = gw1.branch.example.org:51820"), std::string::npos);
    EXPECT_EQ(run(exportProfileConfig(openVpn))->extension, "ovpn");
    // Having nothing to export is an empty result, not a failure, which is what lets
    // collectExports count such profiles and go on.
    for (const Profile& profile : { empty, notActive, nullConfiguration })
        EXPECT_EQ(run(exportProfileConfig(profile)), std::nullopt);

    // The two kinds with a configuration are mixed with two without. The skipped ones leave no
    // gap: the archive holds "Office" and "Lab" in the order given.
    CollectedExports collected = run(collectExports({ wireGuard, empty, openVpn, nullConfiguration }));
    EXPECT_EQ(collected.exported, 2);
    EXPECT_EQ(collected.leftOut, 2);
    auto entries = readArchive(collected.archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Office.conf");
    EXPECT_EQ(entries[0].content, office->text);
    EXPECT_EQ(entries[1].name, "Lab.ovpn");
}

TEST_F(ConfigurationExportTest, ExportAllThroughTheSaveDialog)
{
    // At this point no profile has been published; the next check has one published profile
    // without a connection. Both end in the same failure, before any dialog is asked for.
    EXPECT_EQ(failure(exportAllProfiles()), "Format error: No profile has a WireGuard or OpenVPN connection to export.");
    publishProfilesState({ { Profile::empty("Empty") }, true, "" });
    EXPECT_EQ(failure(exportAllProfiles()), "Format error: No profile has a WireGuard or OpenVPN connection to export.");
    run(importProfileText(std::string(kWireGuardText), "Office"));
    run(importProfileText(std::string(kWireGuardText), "office"));

    // No dialog on this target.
    EXPECT_EQ(failure(exportAllProfiles()), "Format error: Saving files is not available on this device yet.");

    TempDir dir;
    std::string target = dir.file("out.zip");
    // One answer is used up for each dialog call: a real path for the export that succeeds, then
    // four forms of cancelling. The list must hold as many answers as there are calls, here 1 + 4
    // = 5, since front() on an empty vector is undefined.
    std::vector<cv::Value> answers { cv::Value { { "path", target } }, cv::Value::object(), cv::Value { { "path", nullptr } },
        cv::Value { { "path", "" } }, cv::Value("not a map") };
    std::vector<cv::Value> requests;
    // The binding refers to the local vectors, so it may only be called while they are alive.
    // Later registrations under the same name take its place.
    cv::registerNativeBindingSync("dialogs.saveFile", [&](cv::Value request) {
        requests.push_back(request);
        cv::Value answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    // The profile "Empty" published earlier is still in the state beside the two imports, hence
    // the one left out.
    EXPECT_EQ(run(exportAllProfiles()), "Exported 2 profiles; 1 without a connection were left out.");
    EXPECT_EQ(requests.at(0),
        cv::parseValue(R"({"suggestedName":"corvane-vpn-tunnels.zip","filters":[{"label":"Zip","extensions":["zip"]}]})"));
    EXPECT_EQ(fileMode(target), 0600u);
    auto entries = readArchive(textBytesOf(readWhole(target)));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Office.conf");
    // The profiles "Office" and "office" differ in case and both keep their names, but as files in
    // one archive the second needs a number.
    EXPECT_EQ(entries[1].name, "office-2.conf");

    // Cancelled in its several forms: nothing written, nothing to show.
    std::filesystem::remove(target);
    // The four turns use up the four remaining answers. The file from the first export was removed
    // before them, so its absence afterwards shows that none of them wrote it again.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(run(exportAllProfiles()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(target));

    // A dialog that refuses as unsupported, and one that fails otherwise.
    cv::registerNativeBindingSync("dialogs.saveFile", [](cv::Value) -> cv::Value { throw cv::UnsupportedError("no portal"); });
    // An unsupported dialog gives the same message as a missing one, and its own text "no portal"
    // is not shown. Other errors, such as the timeout below, keep their text.
    EXPECT_EQ(failure(exportAllProfiles()), "Format error: Saving files is not available on this device yet.");
    cv::registerNativeBindingSync("dialogs.saveFile", [](cv::Value) -> cv::Value { throw cv::TimeoutError("portal hung"); });
    EXPECT_EQ(failure(exportAllProfiles()), "Timeout error: portal hung");
}

// The save dialog is tried first and sharing is used when there is no dialog. The test therefore
// registers share.text first and dialogs.saveFile last.
TEST_F(ConfigurationExportTest, ExportOneFallsBackToSharing)
{
    Profile office = run(importProfileText(std::string(kWireGuardText), "My VPN: office"));
    std::string text = run(exportProfileConfig(office))->text;
    EXPECT_EQ(failure(exportProfileAction(Profile::empty("Empty"))),
        "Format error: No profile has a WireGuard or OpenVPN connection to export.");

    // Neither a dialog nor sharing: the registry's failure reaches the alert.
    EXPECT_EQ(failure(exportProfileAction(office)), cv::nativeBindingNotRegistered("share.text").text());

    std::vector<cv::Value> shared;
    cv::registerNativeBindingSync("share.text", [&](cv::Value request) {
        shared.push_back(request);
        return cv::Value(true);
    });
    run(exportProfileAction(office));
    ASSERT_EQ(shared.size(), 1u);
    // Sharing passes on the bare text, without a file name.
    EXPECT_EQ(shared[0], (cv::Value { { "text", text } }));
    cv::registerNativeBindingSync("share.text", [](cv::Value) { return cv::Value(false); });
    EXPECT_EQ(failure(exportProfileAction(office)), "Bad state: Native share binding rejected the request.");

    TempDir dir;
    std::string target = dir.file("office.conf");
    std::vector<cv::Value> requests;
    // The first call answers with the target and later ones with a null path, which counts as
    // cancelled.
    cv::registerNativeBindingSync("dialogs.saveFile", [&](cv::Value request) {
        requests.push_back(request);
        return requests.size() == 1 ? cv::Value { { "path", target } } : cv::Value { { "path", nullptr } };
    });
    run(exportProfileAction(office));
    // The suggested name goes through the same cleaning as archive entries, and the filter is
    // named after the kind of configuration.
    EXPECT_EQ(requests.at(0),
        cv::parseValue(R"({"suggestedName":"My_VPN__office.conf","filters":[{"label":"WireGuard","extensions":["conf"]}]})"));
    EXPECT_EQ(readWhole(target), text);
    EXPECT_EQ(fileMode(target), 0600u);
    run(exportProfileAction(office));
    EXPECT_EQ(shared.size(), 1u);
}

TEST_F(ConfigurationExportTest, OwnerOnlyWrites)
{
    TempDir dir;
    // An existing file readable by others is replaced by an owner-only one.
    std::string existing = dir.write("existing.conf", "old");
    ::chmod(existing.c_str(), 0644);
    run(writeFileOwnerOnly(existing, textBytesOf("new")));
    EXPECT_EQ(readWhole(existing), "new");
    EXPECT_EQ(fileMode(existing), 0600u);

    // A link at the path is replaced, its target left alone.
    std::string victim = dir.write("victim", "untouched");
    std::string link = dir.file("link.conf");
    std::filesystem::create_symlink(victim, link);
    run(writeFileOwnerOnly(link, textBytesOf("export")));
    EXPECT_EQ(readWhole(victim), "untouched");
    // The path now holds a regular file of its own: writing through the link would have kept the
    // link and changed the victim.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fileMode(link), 0600u);

    EXPECT_NE(failure(writeFileOwnerOnly(dir.file("missing/out.zip"), textBytesOf("x"))), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    // The three entries are existing.conf, victim and link.conf. A temporary file left behind by
    // any of the writes, the failed one included, would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

} // namespace
