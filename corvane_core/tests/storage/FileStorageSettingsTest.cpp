/*
 * Feeds setting maps to the parser and checks the access kinds, the reason, the flag and the
 * problems it reports. A mistake does not throw: it adds one sentence to the problems, in a fixed
 * order, and what is valid is kept. The table compares access and problems; the checks after it
 * cover the other two fields and equality.
 */
#include "corvane_core/storage/FileStorageSettings.h"

#include <gtest/gtest.h>

using namespace cv;

TEST(FileStorageSettings, ProblemsAreCollected)
{
    struct Case {
        Value map;
        std::vector<CVDeviceFileAccess> access;
        std::vector<std::string> problems;
    };
    const std::string reasonRequired = "corvane.fileStorage.reason is required with photos or media: iOS and macOS show it when they ask, "
                                       "and refuse the request without it.";
    // Kinds are trimmed and then freed of duplicates, so " documents " and "documents" give one
    // entry, but case counts: "Photos" is refused. A blank reason is reported as such. documents
    // and allFiles need no reason; a missing one counts once photos or media was accepted.
    const std::vector<Case> cases {
        { Value::object(), {}, {} },
        { Value { { "access", { "photos" } } }, { CVDeviceFileAccess::photos }, { reasonRequired } },
        { Value { { "access", { " documents ", "documents", "allFiles" } } }, { CVDeviceFileAccess::documents, CVDeviceFileAccess::allFiles }, {} },
        { Value { { "access", { "Photos", 3 } }, { "reason", "   " } }, {},
            { "corvane.fileStorage.access has \"Photos\"; the kinds are photos, media, documents, allFiles.",
                "corvane.fileStorage.access has \"3\"; the kinds are photos, media, documents, allFiles.",
                "corvane.fileStorage.reason must be a sentence saying why the app needs these files." } },
        { Value { { "access", "photos" }, { "shareAppFiles", "yes" }, { "extra", 1 } }, {},
            { "corvane.fileStorage.extra is not a setting; the settings are access, reason and shareAppFiles.",
                "corvane.fileStorage.access must be a list, for example [photos, documents].",
                "corvane.fileStorage.shareAppFiles must be true or false." } },
        { Value { { "access", { "media" } }, { "reason", " To import QR pictures. " } }, { CVDeviceFileAccess::media }, {} },
    };
    for (const auto& c : cases) {
        auto settings = parseFileStorageSettings(c.map);
        EXPECT_EQ(settings.access, c.access) << c.map.dump();
        EXPECT_EQ(settings.problems, c.problems) << c.map.dump();
    }
    auto kept = parseFileStorageSettings(Value { { "access", { "media" } }, { "reason", " To import QR pictures. " }, { "shareAppFiles", true } });
    EXPECT_EQ(kept.reason, "To import QR pictures.");
    EXPECT_TRUE(kept.shareAppFiles);
    // Equality ignores the problems.
    auto noisy = parseFileStorageSettings(Value { { "access", { "media", "bogus" } }, { "reason", "To import QR pictures." }, { "shareAppFiles", true } });
    // Both maps come down to media, the trimmed reason and true; "bogus" leaves its trace in the
    // problems alone.
    EXPECT_EQ(noisy, kept);
    EXPECT_FALSE(noisy.problems.empty());
}
