/*
 * Tests the NFC bindings against a mock of neard on a private bus. A test starts the mock if it
 * needs one, adds adapters, tags and records through the mock's control interface, then calls the
 * bindings by name. Outcomes are checked in three places: the returned value, the text kept by
 * nfcLastError(), and the mock's log of Write calls. The bindings and their state are reset around
 * each test, so the last error of one test cannot show in the next.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/devices/Nfc.h"
#include "corvane_ui/devices/tests/support/PrivateBus.h"

#include <cstdlib>

namespace cv {
namespace {

using testing::callOverBus;
using testing::finish;

class NfcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        resetNfcForTesting();
        registerNfcBindings();
    }
    void TearDown() override
    {
        resetNfcForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }
    // Tests that skip this call run on a bus without neard. The mock template's path comes from
    // CV_NEARD_TEMPLATE, which therefore has to be set in the environment.
    void startNeard()
    {
        const char* path = std::getenv("CV_NEARD_TEMPLATE");
        ASSERT_NE(path, nullptr);
        m_bus.startMock("org.neard", path);
    }
    // Arranges the mock's state through its control interface on the root object; the bindings
    // under test are not involved.
    Value mock(const char* member, GVariant* arguments)
    {
        return m_bus.call("org.neard", "/", "org.neard.Mock", member, arguments);
    }
    std::string addTag(const char* name, bool readOnly = false)
    {
        // The reply is a list of results, and its first element is the object path of the new tag.
        // The adapter name is fixed, and tests may add a tag without calling AddAdapter first.
        return mock("AddTag", g_variant_new("(ssb)", "nfc0", name, readOnly))[0];
    }
    void addRecord(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> properties)
    {
        // The builder lives on the stack and needs no unref: g_variant_new consumes it when it
        // fills the a{sv} part of the message.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (auto& [key, value] : properties)
            g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
        mock("AddRecord", g_variant_new("(sa{sv})", path.c_str(), &builder));
    }
    // The records written to the tag, oldest first.
    Value writes(const std::string& tag)
    {
        // Each logged call is a pair of time and argument list, so c[1][0] below is the first
        // argument of Write, the record itself.
        Value calls = m_bus.call("org.neard", tag, "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Write"))[0];
        Value out = Value::array();
        for (const Value& c : calls)
            out.push_back(c[1][0]);
        return out;
    }
    // The extra arguments are taken by value, so adding the text here leaves the caller's table
    // unchanged.
    static Value write(const std::string& value, Value extra = Value::object())
    {
        extra["value"] = value;
        return callOverBus("nfc.writeTag", extra);
    }

    testing::PrivateBus m_bus;
};

TEST_F(NfcTest, WithoutNeardNothingIsAvailable)
{
    EXPECT_EQ(callOverBus("nfc.isAvailable"), false);
    EXPECT_EQ(nfcLastError(), "neard is not on the bus: no NFC service is running.");
    // Reading has no failure of its own to report: a missing service gives null, just as a tag
    // without records does.
    EXPECT_EQ(callOverBus("nfc.readTag"), nullptr);
    EXPECT_EQ(write("hello"), false);
    EXPECT_EQ(nfcLastError(), "neard is not on the bus: no NFC service is running.");
}

TEST_F(NfcTest, BlankValuesAreRefusedBeforeAnyBusCall)
{
    // The address leads nowhere, so an attempt to reach the bus could not produce the expected
    // text.
    testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/cv-bus");
    // Blank text, a missing value and an argument that is no object share one refusal.
    for (Value argument : { Value { { "value", "  \t " } }, Value::object(), Value(42) }) {
        // A bus call would need the loop: the answer comes at once.
        Task<Value> answer = callNativeBinding<Value>("nfc.writeTag", argument);
        ASSERT_TRUE(answer.isDone()) << argument.dump();
        EXPECT_EQ(answer.result(), false);
        EXPECT_EQ(nfcLastError(),
            "There is nothing to write. A tag written with an empty record reads the same as one that was never written.");
    }
}

TEST_F(NfcTest, AvailabilityFollowsAPoweredAdapter)
{
    startNeard();
    EXPECT_EQ(callOverBus("nfc.isAvailable"), false);
    // Having no adapter is an ordinary answer and leaves no error text, unlike a missing service.
    EXPECT_EQ(nfcLastError(), std::nullopt);
    mock("AddAdapter", g_variant_new("(sb)", "nfc1", false));
    EXPECT_EQ(callOverBus("nfc.isAvailable"), false);
    // The unpowered nfc1 is still present, so one powered adapter among several is enough.
    mock("AddAdapter", g_variant_new("(sb)", "nfc0", true));
    EXPECT_EQ(callOverBus("nfc.isAvailable"), true);
}

TEST_F(NfcTest, LinksAndTextsAreWrittenAsTheirRecords)
{
    startNeard();
    mock("AddAdapter", g_variant_new("(sb)", "nfc0", true));
    std::string tag = addTag("tag0");
    struct Case {
        std::string value;
        Value extra;
        Value record;
    };
    // A known scheme makes a URI record, with outer blanks dropped and the spelling kept, so HTTPS
    // stays in capitals. Everything else becomes text: foo:bar has a colon but no known scheme,
    // and the www address has no scheme at all. A language that is not a string, such as 7, falls
    // back to en.
    const Case cases[] = {
        { "mailto:a@b", Value::object(), { { "Type", "URI" }, { "URI", "mailto:a@b" } } },
        { " tel:+1 ", Value::object(), { { "Type", "URI" }, { "URI", "tel:+1" } } },
        { "HTTPS://x", Value::object(), { { "Type", "URI" }, { "URI", "HTTPS://x" } } },
        { "hello", Value::object(),
            { { "Type", "Text" }, { "Representation", "hello" }, { "Language", "en" }, { "Encoding", "UTF-8" } } },
        { "foo:bar", { { "language", 7 } },
            { { "Type", "Text" }, { "Representation", "foo:bar" }, { "Language", "en" }, { "Encoding", "UTF-8" } } },
        { "hallo", { { "language", "de" } },
            { { "Type", "Text" }, { "Representation", "hallo" }, { "Language", "de" }, { "Encoding", "UTF-8" } } },
        { "www.example.com", Value::object(),
            { { "Type", "Text" }, { "Representation", "www.example.com" }, { "Language", "en" }, { "Encoding", "UTF-8" } } },
    };
    Value expected = Value::array();
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.value, c.extra), true) << c.value;
        EXPECT_EQ(nfcLastError(), std::nullopt);
        expected.push_back(c.record);
    }
    // The cases write to one tag, so the log holds their records in case order and index i belongs
    // to case i. The size is asserted first because the loop indexes both lists.
    Value written = writes(tag);
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(deepEquals(written[i], expected[i])) << written[i].dump() << " for " << cases[i].value;
}

TEST_F(NfcTest, TheTagWithTheSmallerPathIsWritten)
{
    startNeard();
    // The larger path is added first, so picking the tag by arrival order would fail here.
    std::string second = addTag("tag9");
    std::string first = addTag("tag1");
    EXPECT_EQ(write("hello"), true);
    EXPECT_EQ(writes(first).size(), 1u);
    EXPECT_EQ(writes(second).size(), 0u);
}

TEST_F(NfcTest, NoTagAndReadOnlyTagsAreRefusedBeforeWrite)
{
    startNeard();
    EXPECT_EQ(write("hello"), false);
    EXPECT_EQ(nfcLastError(), "There is no tag on the reader. Hold one against it and try again.");
    std::string tag = addTag("tag0", true);
    EXPECT_EQ(write("hello"), false);
    EXPECT_EQ(nfcLastError(), "That tag is read-only: it was locked when it was made, and presenting it again will not help.");
    // The empty log shows that the refusal came from the tag's read-only state and not from a
    // failed Write.
    EXPECT_EQ(writes(tag).size(), 0u);
}

TEST_F(NfcTest, RefusedWrites)
{
    startNeard();
    std::string tag = addTag("tag0");
    // The ^as format reads up to a null pointer, so the second array stands for an empty argument
    // list.
    const char* oneText[] = { "Tag moved away", nullptr };
    const char* noText[] = { nullptr };
    mock("FailNextWrite", g_variant_new("(s^as)", "org.neard.Error.Failed", oneText));
    EXPECT_EQ(write("hello"), false);
    EXPECT_EQ(nfcLastError(), "neard refused the write: Tag moved away");
    mock("FailNextWrite", g_variant_new("(s^as)", "org.neard.Error.Failed", noText));
    EXPECT_EQ(write("hello"), false);
    EXPECT_EQ(nfcLastError(), "neard refused the write.");
    // The prepared failure applies to one write only, and a success clears the earlier error text.
    EXPECT_EQ(write("hello"), true);
    EXPECT_EQ(nfcLastError(), std::nullopt);
}

TEST_F(NfcTest, ReadTagTakesTheFirstRecordWithAValue)
{
    startNeard();
    std::string tag = addTag("tag0");
    EXPECT_EQ(callOverBus("nfc.readTag"), nullptr);
    // Records are added in reverse, yet tried in path order. record0 has an empty URI; record1 has
    // an empty Representation, which counts before its URI, so both are passed over and record2
    // gives the answer.
    addRecord(tag + "/record2", { { "Type", "Text" }, { "Representation", "second" } });
    addRecord(tag + "/record1", { { "Type", "URI" }, { "Representation", "" }, { "URI", "https://skipped" } });
    addRecord(tag + "/record0", { { "Type", "URI" }, { "URI", "" } });
    EXPECT_EQ(callOverBus("nfc.readTag"), "second");
    // record05 sorts after record0 and before record1, so it is now the first one with a value.
    addRecord(tag + "/record05", { { "Type", "URI" }, { "URI", "https://first" } });
    EXPECT_EQ(callOverBus("nfc.readTag"), "https://first");
}

TEST(NfcLinks, LinkSchemes)
{
    for (const char* link : { "http://a", "ftps://a", "sftp://a", "file:///etc", "smb://h/s", "nfs://h/x", "sms:+1",
             "geo:1,2", "urn:isbn:1", "Mailto:x@y", "ftp://a" })
        EXPECT_TRUE(isNfcLink(link)) << link;
    // Having a scheme is not enough: javascript and data are not among the accepted ones, and a
    // leading // has none.
    for (const char* text : { "hello", "foo:bar", "javascript:alert(1)", "", "//host/path", "data:text/plain,x" })
        EXPECT_FALSE(isNfcLink(text)) << text;
}

} // namespace
} // namespace cv
