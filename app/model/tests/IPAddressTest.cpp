/*
 * Checks how IP addresses, subnets and signed integers are read from text and written back, mostly
 * with tables of input and expected output. parseIPSubnet() reads the address into a value that
 * text() writes in one normal form, while parseCidr() keeps the address as typed and reads its
 * prefix as a signed integer. A failed parse gives an empty result, shown as "none" in the subnet
 * and CIDR tables. The tests share no state and can run in any order.
 */
#include "app/model/IPAddress.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace kestrine;

namespace {

std::string subnetText(std::string_view text)
{
    auto subnet = parseIPSubnet(text);
    return subnet ? subnet->text() : "none";
}

} // namespace

TEST(IPAddressTest, ParseIPSubnetCases)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "10.0.0.1", "10.0.0.1/32" },
        { "  10.0.0.1 \t", "10.0.0.1/32" },
        { "\u00a010.0.0.1\u3000", "10.0.0.1/32" },
        { "10.1.2.3/8", "10.1.2.3/8" }, // host bits stay
        { "10.0.0.0/0", "10.0.0.0/0" },
        { "10.0.0.0/32", "10.0.0.0/32" },
        { "010.000.0.1/08", "10.0.0.1/8" },
        { "10.0.0.0/33", "none" },
        { "10.0.0.0/+8", "none" }, // the subnet parser takes digits only
        { "10.0.0.0/8/1", "none" },
        { "10.0.0.0/", "none" },
        { "10.0.0.0/1234", "none" },
        { "10.0.0.256", "none" },
        { "10.0.0", "none" },
        { "10.0.0.0.1", "none" },
        { "10.0..1", "none" },
        { "1.2.3.4a", "none" },
        { "", "none" },
        { "   ", "none" },
        { "/8", "none" },
        { "::", "::/128" },
        { "::/0", "::/0" },
        { "::1", "::1/128" },
        { "fe80::1%eth0", "none" },
        { "fe80::1/64", "fe80::1/64" },
        { "2001:DB8::1/129", "none" },
        { "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8/128" },
        { "1:2:3:4:5:6:7:8::", "none" },
        { "::1:2:3:4:5:6:7:8", "none" },
        { "1:2:3:4:5:6:7", "none" },
        { "1:2:3:4:5:6:7:8:9", "none" },
        { "1::2::3", "none" },
        { "1:::2", "none" },
        { ":1:2:3:4:5:6:7", "none" },
        { "1:2:3:4:5:6:7:", "none" },
        { "12345::", "none" },
        { "g::1", "none" },
        { "::ffff:1.2.3.4", "::ffff:102:304/128" },
        { "::ffff:1.2.3.256", "none" },
        { "1.2.3.4::", "102:304::/128" }, // a dotted quad may end either side
        { "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304/128" },
        { "1:2:3:4:5:6:7:1.2.3.4", "none" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(subnetText(input), expected) << "[" << input << "]";
}

TEST(IPAddressTest, FormatIpAddressCompressesTheFirstLongestZeroRun)
{
    // The longest run of zeros is shortened, the second one in 1:0:0:2:0:0:0:3. With two runs of
    // equal length the first wins, and a single zero is written out.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329" },
        { "1:0:0:2:0:0:0:3", "1:0:0:2::3" },
        { "1:0:0:2:3:0:0:4", "1::2:3:0:0:4" },
        { "0:0:0:0:0:0:0:0", "::" },
        { "1:0:2:0:3:0:4:0", "1:0:2:0:3:0:4:0" },
        { "0:0:0:0:0:0:0:1", "::1" },
        { "1:0:0:0:0:0:0:0", "1::" },
        { "ABCD:EF01::", "abcd:ef01::" },
        { "192.168.001.010", "192.168.1.10" },
    };
    for (const auto& [input, expected] : cases) {
        auto address = parseIPAddress(input);
        // Ends the test here, because the address is dereferenced next.
        ASSERT_TRUE(address) << input;
        EXPECT_EQ(formatIpAddress(*address), expected) << input;
    }
    EXPECT_EQ(parseIPAddress("2001:db8::1")->bytes.size(), 16u);
    EXPECT_TRUE(parseIPAddress("10.0.0.1")->isV4());
    EXPECT_EQ(parseIPAddress(" ::1 ")->family(), AddressFamily::v6);
}

TEST(IPAddressTest, TextChecksAndClassification)
{
    struct Case {
        std::string text;
        bool v4;
        bool v6;
    };
    // These checks take the text exactly as it is. A zone such as "%eth0" is valid here, unlike in
    // the subnet parser, but it must not be empty.
    const std::vector<Case> cases = {
        { "10.0.0.1", true, false },
        { "255.255.255.255", true, false },
        { "256.0.0.1", false, false },
        { " 10.0.0.1", false, false }, // no trimming here
        { "10.0.0.1/8", false, false },
        { "fe80::1%eth0", false, true },
        { "fe80::1%", false, false },
        { "::", false, true },
        { "::ffff:10.0.0.1", false, true },
        { "::ffff:10.0.0.256", false, false },
        { "1:2:3:4:5:6:7::8", false, false },
        { "1:2:3:4:5:6::8", false, true },
        { "1:2:3:4:5:6:7:8", false, true },
        { "1:2:3:4:5:6:7", false, false },
        { ":::", false, false },
        { "1::2::3", false, false },
        { "12345::1", false, false },
        { "abc", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isIPv4Text(c.text), c.v4) << c.text;
        EXPECT_EQ(isIPv6Text(c.text), c.v6) << c.text;
    }

    // classifyAddress() trims first and returns nothing for blank text. Other text that is no
    // address is kept, without a family, so a host name is still a result.
    EXPECT_FALSE(classifyAddress("  "));
    EXPECT_EQ(classifyAddress(" 10.0.0.1 "), (ClassifiedAddress { "10.0.0.1", AddressFamily::v4 }));
    EXPECT_EQ(classifyAddress("fe80::1%eth0"), (ClassifiedAddress { "fe80::1%eth0", AddressFamily::v6 }));
    EXPECT_EQ(classifyAddress("printer.lan"), (ClassifiedAddress { "printer.lan", std::nullopt }));
}

TEST(IPAddressTest, ParseCidrCases)
{
    // The prefix may have a sign, so "+8" is 8 and "-0" is 0, but "-1" is out of range. Blanks
    // around the address are dropped, while one before the prefix number makes the parse fail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "10.0.0.0/+8", "10.0.0.0/8" },
        { "10.0.0.0/8", "10.0.0.0/8" },
        { " 10.0.0.0 /-0", "10.0.0.0/0" },
        { "10.0.0.0", "10.0.0.0/32" },
        { "fd00::/64", "fd00::/64" },
        { "fd00::", "fd00::/128" },
        { "2001:0DB8::/128", "2001:0DB8::/128" }, // the text is kept as typed
        { "10.0.0.0/33", "none" },
        { "fd00::/129", "none" },
        { "10.0.0.0/-1", "none" },
        { "10.0.0.0/8/1", "none" },
        { "fe80::1%eth0/64", "none" },
        { "fe80::1%eth0", "none" },
        { "10.0.0.0/ 8", "none" },
        { "10.0.0.0/", "none" },
        { "10.0.0.0/99999999999999999999999", "none" },
        { "printer.lan/8", "none" },
        { "", "none" },
    };
    for (const auto& [input, expected] : cases) {
        auto cidr = parseCidr(input);
        EXPECT_EQ(cidr ? cidr->toText() : "none", expected) << "[" << input << "]";
    }
    EXPECT_EQ(parseCidr("fd00::/64")->address.family, AddressFamily::v6);
}

TEST(IPAddressTest, ParseSignedInteger)
{
    EXPECT_EQ(parseSignedInteger("42"), 42);
    EXPECT_EQ(parseSignedInteger("+8"), 8);
    EXPECT_EQ(parseSignedInteger("-12"), -12);
    // The smallest 64-bit value has no positive counterpart: the same digits without the minus
    // sign are one too many and are refused below.
    EXPECT_EQ(parseSignedInteger("-9223372036854775808"), std::numeric_limits<long long>::min());
    // The last entry is a digit outside ASCII, which is not accepted as a number.
    for (const char* rejected : { "", "+", "-", " 1", "1 ", "1.0", "0x10", "9223372036854775808", "++1", "١" })
        EXPECT_FALSE(parseSignedInteger(rejected)) << rejected;
}

TEST(IPAddressTest, SubnetsCompareAndHashByText)
{
    auto a = *parseIPSubnet("2001:DB8:0::1/64");
    auto b = *parseIPSubnet("2001:db8::1/64");
    auto c = *parseIPSubnet("2001:db8::/64");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a.text(), "2001:db8::1/64");
    // The spelling of a and b differs but their normal text is the same, so they share one entry.
    // c differs in its host bits and stays separate, giving two.
    std::unordered_set<IPSubnet> set { a, b, c };
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(*parseIPSubnet("10.1.2.3/8"), *parseIPSubnet("10.0.0.0/8"));
}
