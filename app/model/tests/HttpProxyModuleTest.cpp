// The HTTP proxy module editor and its check.

#include "app/model/HttpProxyModule.h"
#include "app/model/Localization.h"
#include "app/model/ProfileValidation.h"

#include "app/model/tests/support/ModelTestState.h"
#include "app/model/tests/support/ModuleEditorHarness.h"

#include <gtest/gtest.h>

using namespace kestrine;
using kestrine::testing::ModuleEditorHarness;

namespace {

// Sets up the proxy editor with an English locale and an empty editor cache, which is emptied
// again at the end because it outlives the fixture. open() does not clear the cache, so tests that
// need untouched fields do that themselves.
class HttpProxyModuleTest : public ::testing::Test {
protected:
    HttpProxyModuleTest() : harness(proxyModule(cv::Value::object()), httpProxyEditorSections)
    {
        resolveAppLocale({ "en_US.UTF-8" });
        httpProxyEditorCache().clear();
    }
    ~HttpProxyModuleTest() override { httpProxyEditorCache().clear(); }

    static Module proxyModule(cv::Value value)
    {
        value["id"] = "PROXY-1";
        // A module without a bypass list gets an empty one, so the JSON in the tests can leave the
        // key out.
        if (!value.contains("bypassDomains"))
            value["bypassDomains"] = cv::Value::array();
        return Module("HTTPProxy", std::move(value));
    }
    void open(cv::Value value) { harness.module = proxyModule(std::move(value)); }
    std::optional<std::string> problem() { return httpProxyModuleProblem(harness.module); }

    kestrine::testing::ModelTestState model;
    ModuleEditorHarness harness;
};

TEST(HttpProxySplitTest, HostAndPortSplitAtTheLastColon)
{
    struct Case {
        std::optional<std::string> text;
        std::string host;
        int port;
    };
    const Case cases[] = {
        { std::nullopt, "", 0 },
        { "10.0.0.1", "", 0 },
        { "10.0.0.1:8080", "10.0.0.1", 8080 },
        { "10.0.0.1:0", "10.0.0.1", 0 },
        { "10.0.0.1:65535", "10.0.0.1", 65535 },
        { "10.0.0.1:65536", "", 0 },
        { "10.0.0.1:99999", "", 0 },
        { "10.0.0.1:-1", "", 0 },
        { "10.0.0.1:+80", "10.0.0.1", 80 },
        { "10.0.0.1: 80", "", 0 },
        { "10.0.0.1:", "", 0 },
        { "fd00::1:3128", "fd00::1", 3128 },
        { ":8080", "", 8080 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(splitHostPort(c.text), std::make_pair(c.host, c.port));
    }

    struct PortCase {
        const char* text;
        int port;
    };
    // The result 0 stands both for a typed zero and for text that is no port, so a caller of
    // parsePort() can't tell them apart.
    const PortCase ports[] = { { "8080", 8080 }, { "+1", 1 }, { "0", 0 }, { "-5", 0 }, { "65536", 0 }, { "", 0 }, { " 80", 0 },
        { "99999999999999999999", 0 } };
    for (const auto& p : ports)
        EXPECT_EQ(parsePort(p.text), p.port) << p.text;
}

TEST_F(HttpProxyModuleTest, StoredProxiesOpenInTheFieldsAndAreWrittenBackUnchanged)
{
    open(cv::Value::parse(R"({"proxy": "fd00::1:3128", "secureProxy": "10.0.0.1:0", "pacURL": "http://h/pac.url"})"));
    auto http = harness.formSection("proxy/http");
    EXPECT_EQ(http.title, "HTTP");
    EXPECT_EQ(http.rows.at(0).as<TextFieldRow>()->value, "fd00::1");
    EXPECT_EQ(http.rows.at(1).as<TextFieldRow>()->value, "3128");
    auto https = harness.formSection("proxy/https");
    EXPECT_EQ(https.rows.at(0).as<TextFieldRow>()->value, "10.0.0.1");
    EXPECT_EQ(https.rows.at(1).as<TextFieldRow>()->value, "") << "port 0 shows as empty";

    // An edit of one field writes the whole form. The HTTP proxy comes back as the same text,
    // while the HTTPS one disappears because port 0 is not stored.
    harness.type("proxy/pac", "http://h/pac.url");
    EXPECT_EQ(harness.value().at("proxy"), "fd00::1:3128");
    EXPECT_FALSE(harness.value().contains("secureProxy"));
    EXPECT_EQ(harness.value().at("pacURL"), "http://h/pac.url");

    // Opened without clearing the cache, so the fields must follow the new module and not the
    // earlier state. The port is out of range, which empties the address field as well.
    open(cv::Value::parse(R"({"proxy": "10.0.0.1:99999"})"));
    http = harness.formSection("proxy/http");
    EXPECT_EQ(http.rows.at(0).as<TextFieldRow>()->value, "");
    EXPECT_EQ(http.rows.at(1).as<TextFieldRow>()->value, "");
}

TEST_F(HttpProxyModuleTest, AProxyIsStoredOnlyForAnIpAddressWithAPortAndAHostNameIsReported)
{
    struct Case {
        const char* address;
        const char* port;
        std::optional<std::string> stored;
        std::optional<std::string> problem;
    };
    // Only an IP address with a port from 1 to 65535 is stored, trimmed and without the plus sign.
    // A host name is reported once its port is usable; with port 0 or none it is silently left
    // out. An empty address is not reported, but one made of blanks is.
    const Case cases[] = {
        { "10.0.0.1", "8080", "10.0.0.1:8080", std::nullopt },
        { " 10.0.0.1 ", "+8080", "10.0.0.1:8080", std::nullopt },
        { "fd00::1", "3128", "fd00::1:3128", std::nullopt },
        { "10.0.0.1", "0", std::nullopt, std::nullopt },
        { "10.0.0.1", "65536", std::nullopt, std::nullopt },
        { "10.0.0.1", "", std::nullopt, std::nullopt },
        { "proxy.example.com", "8080", std::nullopt, "Invalid HTTP address." },
        { "proxy.example.com", "0", std::nullopt, std::nullopt },
        { "proxy.example.com", "", std::nullopt, std::nullopt },
        { "", "8080", std::nullopt, std::nullopt },
        { "   ", "8080", std::nullopt, "Invalid HTTP address." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " | " + c.port);
        // Without this the address and port typed for the previous row would still be in the
        // fields.
        httpProxyEditorCache().clear();
        open(cv::Value::object());
        harness.type("proxy/http/address", c.address);
        harness.type("proxy/http/port", c.port);
        if (c.stored)
            EXPECT_EQ(harness.value().at("proxy"), *c.stored);
        else
            EXPECT_FALSE(harness.value().contains("proxy"));
        EXPECT_EQ(problem(), c.problem);
    }

    httpProxyEditorCache().clear();
    open(cv::Value::object());
    harness.type("proxy/https/address", "secure.example.com");
    harness.type("proxy/https/port", "443");
    EXPECT_FALSE(harness.value().contains("secureProxy"));
    EXPECT_EQ(problem(), "Invalid HTTPS address.");
}

TEST_F(HttpProxyModuleTest, BypassItemsKeepTrimmedDomainNamesAndTheRestIsReported)
{
    // The three items are a name with blanks around it, an IP address and an empty text. All of
    // them open in the list, though only the first can be stored.
    open(cv::Value::parse(R"({"bypassDomains": [" example.com ", "10.1.2.3", ""]})"));
    auto list = harness.listSection("proxy/bypass");
    EXPECT_EQ(list.title, "Bypass domains");
    EXPECT_EQ(list.addLabel, "Add bypass domain");
    ASSERT_EQ(list.itemKeys.size(), 3u);
    EXPECT_FALSE(list.onAdd) << "the last item is empty";
    EXPECT_EQ(problem(), "Invalid bypass domains.");

    // Retyping an item commits the list: the name is trimmed and the other two are left out of the
    // module. They stay in the editor under the same keys, so the list is not rebuilt from the
    // shorter stored array.
    harness.typeItem("proxy/bypass", 0, " example.com ");
    EXPECT_EQ(harness.value().at("bypassDomains"), cv::Value::parse(R"(["example.com"])"));
    EXPECT_EQ(harness.listSection("proxy/bypass").itemKeys, list.itemKeys) << "the commit keeps the state";

    // The higher index goes first, since removing item 1 would move item 2 down. The section is
    // fetched again for each step to get callbacks for the current list.
    harness.listSection("proxy/bypass").onRemove(2);
    harness.listSection("proxy/bypass").onRemove(1);
    EXPECT_EQ(problem(), std::nullopt);
    ASSERT_TRUE(harness.listSection("proxy/bypass").onAdd);
    harness.listSection("proxy/bypass").onAdd();
    EXPECT_EQ(harness.listSection("proxy/bypass").itemKeys.size(), 2u);
    EXPECT_FALSE(harness.listSection("proxy/bypass").onAdd);
    EXPECT_EQ(problem(), "Invalid bypass domains.") << "a blank item is reported";
}

TEST_F(HttpProxyModuleTest, ThePacUrlIsStoredWhenItParsesAsAUriReference)
{
    struct Case {
        const char* text;
        bool stored;
    };
    // A relative reference such as "pac.url" is enough. An unclosed bracket or a broken percent
    // escape fails to parse.
    const Case cases[] = {
        { "http://proxy.example.com/pac.url", true },
        { "pac.url", true },
        { "", false },
        { "http://[::1", false },
        { "%zz", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cache is not cleared between rows, so the empty text in the third row must remove
        // the URL stored by the second.
        harness.type("proxy/pac", c.text);
        EXPECT_EQ(harness.value().contains("pacURL"), c.stored);
        bool reported = problem() == std::optional<std::string>("Invalid PAC URL.");
        // Empty text is neither stored nor reported: having no URL is allowed.
        EXPECT_EQ(reported, !c.stored && *c.text != '\0');
    }
    EXPECT_EQ(harness.formSection("proxy/pac").rows.at(0).as<TextFieldRow>()->label, "URL");
}

} // namespace
