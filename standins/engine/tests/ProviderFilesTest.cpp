// Provider-shaped OpenVPN files end to end: each imports, exports, is read by the real openvpn, and is
// planned by the tunnel helper, whose own file the real openvpn reads too. And every directive of the
// table the engine and the helper share goes the same way, one at a time.
#include "standins/engine/src/OpenVpnDirectives.h"
#include "standins/engine/tests/EngineLibrary.h"
#include "standins/engine/tests/RealTools.h"
#include "standins/tunnel-helper/src/OpenVpnProfile.h"

#include <filesystem>
#include <map>

namespace lumetra::testing {
namespace {
namespace providers {

namespace fs = std::filesystem;

// The client's certificate, key, authority and tls-crypt key of a corpus file.
std::string credentialBlocks()
{
    // Cuts from the first <ca> to the end of the fixture, so the fixture must keep its inline
    // blocks after its directives. The tests put their own directives in front. Without a <ca>,
    // find answers npos and substr throws.
    std::string text = readFixture("corpus/provider-many-servers.ovpn");
    return text.substr(text.find("<ca>"));
}

std::string authorityCertificate()
{
    // The text begins at <ca>, so the first certificate found is the first one from there on.
    std::string blocks = credentialBlocks();
    size_t start = blocks.find("-----BEGIN CERTIFICATE-----");
    // 25 is the length of the END marker, which moves the end past it so that the marker is part
    // of the result. The newline added afterwards keeps a closing tag such as </extra-certs> on a
    // line of its own.
    size_t end = blocks.find("-----END CERTIFICATE-----") + 25;
    return blocks.substr(start, end - start) + "\n";
}

// Expects plain LF input: "a\nb\n" becomes "a\r\nb\r\n", while a line that already ends in CR LF
// would get a second CR.
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// One case of the round trip: the text to import and what must be found in each later form of it.
// The lists name lines that must be present; they do not set an order or forbid other lines.
struct ProviderFile {
    const char* name;
    std::string text;
    // Lines the export and the helper's file hold (as openvpn reads them).
    std::vector<std::string> exported;
    // Kept apart from the exported lines because the two writers spell some things differently: a
    // TCP server ends in "tcp" in the export and in "tcp-client" in the helper's file.
    std::vector<std::string> planned;
    // Parts of the import's notes.
    std::vector<std::string> notes = {};
};

std::vector<ProviderFile> providerFiles()
{
    const std::string blocks = credentialBlocks();
    // Expected lines are in the writers' spelling, not the input's. Quotes go where a value has no
    // space, so pull-filter ignore "route-ipv6" loses them while "TLS Web Server Authentication"
    // keeps them, and block-outside-dns gains "setenv opt" in front.
    return {
        { "the directives seen failing, with a BOM, comment lines and CR LF",
            withCrLf("\xEF\xBB\xBF# Provider configuration for server 12\n; generated for one account\n\nclient\ndev tun\nproto udp\n"
                     "remote 127.0.0.1 1194\nremote 127.0.0.2 1195\nnobind\npersist-key\npersist-tun\n"
                     "pull-filter ignore \"route-ipv6\"\nexplicit-exit-notify 3\nns-cert-type server\nping-timer-rem\ntun-ipv6\n"
                     "fast-io\nauth-retry nointeract\ntopology subnet\nblock-outside-dns\npush-peer-info\n"
                     "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384\n"
                     "data-ciphers-fallback AES-256-CBC\nfragment 1300\nmssfix 1300 mtu\nverify-x509-name server name-prefix\n"
                     "remote-cert-eku \"TLS Web Server Authentication\"\nremote-cert-tls server\ntls-version-min 1.2 or-highest\n"
                     "block-ipv6\nsetenv UV_PLAN basic\nsetenv FORWARD_COMPATIBLE 1\nsetenv CLIENT_CERT 0\nsetenv PUSH_PEER_INFO 1\n"
                     + blocks),
            { "pull-filter ignore route-ipv6", "explicit-exit-notify 3", "ns-cert-type server", "ping-timer-rem", "tun-ipv6",
                "fast-io", "auth-retry nointeract", "topology subnet", "setenv opt block-outside-dns", "fragment 1300",
                "data-ciphers-fallback AES-256-CBC", "verify-x509-name server name-prefix",
                "remote-cert-eku \"TLS Web Server Authentication\"", "remote-cert-tls server", "tls-version-min 1.2 or-highest",
                "block-ipv6", "setenv UV_PLAN basic", "setenv FORWARD_COMPATIBLE 1", "mssfix 1300 mtu" },
            { "pull-filter ignore route-ipv6", "ns-cert-type server", "verify-x509-name server name-prefix",
                "remote-cert-eku \"TLS Web Server Authentication\"", "remote-cert-tls server", "tls-version-min 1.2 or-highest",
                "setenv opt block-outside-dns", "block-ipv6", "setenv UV_PLAN basic" },
            { "\"push-peer-info\" was left out", "\"setenv CLIENT_CERT\" was left out", "\"setenv PUSH_PEER_INFO\" was left out" } },
        { "servers through an HTTP proxy, in connection blocks, with extra certificates",
            "client\ndev tun\nhttp-proxy-retry\n"
            "<connection>\nremote 127.0.0.1 443 tcp\nhttp-proxy 127.0.0.1 3128\nhttp-proxy-option VERSION 1.1\n"
            "http-proxy-option AGENT \"Provider Client 2.0\"\nhttp-proxy-option CUSTOM-HEADER X-Account basic\nconnect-retry 2 30\n"
            "connect-timeout 10\nconnect-retry-max 3\nnobind\ntun-mtu 1500\nmssfix 1400\n</connection>\n"
            "<connection>\nremote 127.0.0.2 8443\nproto tcp-client\nconnect-retry 2 30\nhttp-proxy-option AGENT \"Provider Client 2.0\"\n"
            "http-proxy 127.0.0.1 3128\nconnect-timeout 10\nhttp-proxy-option VERSION 1.1\nconnect-retry-max 3\nnobind\n"
            "http-proxy-option CUSTOM-HEADER X-Account basic\ntun-mtu 1500\nmssfix 1400\n</connection>\n"
            "<extra-certs>\n" + authorityCertificate() + "</extra-certs>\n" + blocks,
            { "remote 127.0.0.1 443 tcp", "remote 127.0.0.2 8443 tcp", "http-proxy 127.0.0.1 3128", "http-proxy-retry",
                "http-proxy-option VERSION 1.1", "http-proxy-option AGENT \"Provider Client 2.0\"",
                "http-proxy-option CUSTOM-HEADER X-Account basic", "connect-retry 2 30", "connect-timeout 10", "connect-retry-max 3",
                "tun-mtu 1500", "mssfix 1400", "<extra-certs>" },
            { "remote 127.0.0.1 443 tcp-client", "http-proxy 127.0.0.1 3128", "http-proxy-option AGENT \"Provider Client 2.0\"",
                "connect-retry 2 30", "<extra-certs>" } },
        { "UDP servers in connection blocks with a local port of any number",
            "client\ndev tun\n"
            "<connection>\nremote 127.0.0.1\nproto udp\nport 1194\nlport 0\nbind\nlocal 0.0.0.0\nexplicit-exit-notify 2\nfloat\n"
            "fragment 1300\nlink-mtu 1542\nmtu-disc maybe\nkey-direction 1\nsocks-proxy 127.0.0.1 1080\n</connection>\n"
            "<connection>\nremote 127.0.0.2\nrport 1195\nlport 0\nbind\nlocal 0.0.0.0\nexplicit-exit-notify 2\nfloat\n"
            "fragment 1300\nlink-mtu 1542\nmtu-disc maybe\nkey-direction 1\nsocks-proxy 127.0.0.1 1080\n</connection>\n" + blocks,
            { "remote 127.0.0.1 1194 udp", "remote 127.0.0.2 1195 udp", "lport 0", "bind", "local 0.0.0.0", "explicit-exit-notify 2",
                "float", "fragment 1300", "link-mtu 1542", "mtu-disc maybe", "key-direction 1", "socks-proxy 127.0.0.1 1080" },
            { "lport 0", "bind", "local 0.0.0.0", "link-mtu 1542", "mtu-disc maybe", "socks-proxy 127.0.0.1 1080" } },
    };
}

// Matches whole lines only: "bind" is not found in "nobind". The newline put in front of the text
// lets its first line match; the last line matches only if it ends in a newline.
bool hasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// openvpn has read every option and its inline blocks once it turns to the server or, for the helper's
// file, waits for the management interface to release its hold.
bool readWhole(const std::string& log)
{
    // Any one of these is enough. A failed lookup or a connection attempt counts as success, since
    // the test asks whether the file was read and not whether a server answers.
    for (const char* step : { "link remote:", "Attempting to establish TCP connection", "RESOLVE: Cannot resolve host address",
             "Need hold release from management interface" }) {
        if (log.find(step) != std::string::npos)
            return true;
    }
    return false;
}

// Made once per test, so the search for openvpn and the namespace probe are not repeated for each
// file. Callers must look at unavailable before they call reads, which uses path without a check
// of its own.
struct RealOpenVpn {
    // Has to stay declared before unavailable: members are initialised in the order of
    // declaration, and the next initialiser reads this one.
    std::optional<std::string> path = findTool("openvpn");
    // None means that openvpn can run. The namespace probe starts a child process, so it is left
    // out when there is no openvpn to run.
    std::optional<std::string> unavailable = path ? namespaceUnavailable() : std::optional<std::string>("openvpn is not installed");

    // Runs openvpn on the text in a namespace without routes until it has read the whole file.
    void reads(const TempFolder& folder, const std::string& text, const std::string& what) const
    {
        // Each call overwrites the same profile.ovpn, so one folder serves a whole test. The
        // options after --config come after those of the file, so this verbosity wins over a
        // "verb" line in it. The two noexec options keep openvpn from setting addresses and routes
        // itself.
        std::vector<std::string> argv { *path, "--config", folder.write("profile.ovpn", text), "--verb", "4", "--route-noexec",
            "--ifconfig-noexec" };
        ToolProcess run;
        // A failed assertion returns from this method only and the caller goes on with its next
        // text; the destructor of ToolProcess cleans up on that path.
        ASSERT_TRUE(run.start(argv, Namespace::fresh));
        // Comes back when a log line matches, when openvpn exits or at the deadline. Not reached
        // and not timed out therefore means that openvpn ended by itself, as it does on an option
        // it refuses, and the message below says which it was.
        auto result = run.waitFor(readWhole, toolDeadline());
        EXPECT_TRUE(result.reached) << what << ": " << (result.timedOut ? "timed out" : "exited") << "; openvpn said:\n"
                                    << lastLines(run.transcript()) << "\nfor\n" << text;
        // openvpn would go on retrying the server or waiting for its hold to be released, so it is
        // killed instead of awaited.
        run.stop();
    }
};

Json importReply(const std::string& text)
{
    // A missing payload is recorded as a failure but does not end the test. The reply comes back
    // either way, so callers check for the payload again before they use it, and the printed reply
    // shows the import's reason.
    Json reply = parse(engine().importModule(text.c_str()));
    EXPECT_TRUE(reply.contains("payload")) << reply.dump();
    return reply;
}

std::string helperFile(const Json& module, const TempFolder& folder)
{
    // Takes the same two steps for every module: its "value" is read into a plan, and the plan is
    // written out as the helper's own configuration. The reader throws on a module it refuses, so
    // callers need a try block around this.
    auto plan = kestrine::helper::readOpenVpnModule(module["value"]);
    return kestrine::helper::openVpnConfigText(plan, { "kst9p", folder.path() + "/management.sock", false });
}

// The imported payload is the only source for both later texts: the export and the helper's file
// are each made from it and then given to openvpn. A file that fails to import or that the helper
// refuses is recorded and passed over, so the remaining files are still tried.
TEST(ProviderFiles, ImportExportAndRunThroughTheHelper)
{
    RealOpenVpn tool;
    TempFolder folder;
    for (const auto& file : providerFiles()) {
        SCOPED_TRACE(file.name);
        Json reply = importReply(file.text);
        // importReply has already recorded the failure; there is nothing to export or plan.
        if (!reply.contains("payload"))
            continue;
        // All notes are joined into one text, so an expected part may come from any of them, in
        // any order, and extra notes do not matter.
        std::string notes;
        for (const auto& note : reply.value("notes", Json::array()))
            notes += note.get<std::string>() + "\n";
        for (const auto& note : file.notes)
            EXPECT_NE(notes.find(note), std::string::npos) << note << " in " << notes;
        // Where no notes are expected, the reply must lack the key altogether; an empty list would
        // fail too.
        if (file.notes.empty())
            EXPECT_FALSE(reply.contains("notes")) << notes;

        // The engine gets the payload as JSON text and not the original file, so anything the
        // import lost is missing here and shows up in the checks below.
        auto exported = engine().exportModule(reply["payload"].dump());
        ASSERT_TRUE(exported) << reply.dump();
        for (const auto& line : file.exported)
            EXPECT_TRUE(hasLine(*exported, line) || exported->find(line + "\n") != std::string::npos) << line << " in\n" << *exported;
        // Nothing left out reaches the export.
        for (const char* gone : { "push-peer-info", "CLIENT_CERT", "PUSH_PEER_INFO" })
            EXPECT_EQ(exported->find(gone), std::string::npos) << gone;

        // Declared outside the try block because the checks and the openvpn run after it need the
        // text.
        std::string planned;
        try {
            planned = helperFile(reply["payload"], folder);
        } catch (const std::exception& error) {
            // The import and the helper have to agree on what is valid, so a refusal of something
            // already imported is a failure in itself.
            ADD_FAILURE() << "the helper refuses what imported: " << error.what();
            continue;
        }
        for (const auto& line : file.planned)
            EXPECT_TRUE(hasLine(planned, line) || planned.find(line + "\n") != std::string::npos) << line << " in\n" << planned;

        // Only the real runs depend on openvpn. The comparisons above have been made by now, on
        // machines without it too.
        if (tool.unavailable)
            continue;
        tool.reads(folder, *exported, "the export");
        tool.reads(folder, planned, "the helper's file");
    }
    // The skip comes after the loop so that every file first goes through the text checks. A
    // failure recorded there still makes the test fail.
    if (tool.unavailable)
        GTEST_SKIP() << "the real openvpn did not run: " << *tool.unavailable;
}

// A line of each directive of the table, as files give it; TCP marks those that need a TCP server.
const std::map<std::string, std::pair<std::string, bool>> samples {
    { "client", { "client", false } }, { "pull", { "pull", false } }, { "tls-client", { "tls-client", false } },
    { "nobind", { "nobind", false } }, { "persist-key", { "persist-key", false } }, { "persist-tun", { "persist-tun", false } },
    { "persist-remote-ip", { "persist-remote-ip", false } }, { "persist-local-ip", { "persist-local-ip", false } },
    { "mute-replay-warnings", { "mute-replay-warnings", false } }, { "auth-nocache", { "auth-nocache", false } },
    { "float", { "float", false } }, { "ping-timer-rem", { "ping-timer-rem", false } }, { "fast-io", { "fast-io", false } },
    { "tcp-nodelay", { "tcp-nodelay", false } }, { "ifconfig-nowarn", { "ifconfig-nowarn", false } },
    { "allow-recursive-routing", { "allow-recursive-routing", false } }, { "tun-ipv6", { "tun-ipv6", false } },
    { "passtos", { "passtos", false } }, { "tls-exit", { "tls-exit", false } }, { "comp-noadapt", { "comp-noadapt", false } },
    { "block-ipv6", { "block-ipv6", false } }, { "http-proxy-retry", { "http-proxy-retry", false } },
    { "verb", { "verb 4", false } }, { "mute", { "mute 20", false } }, { "connect-retry", { "connect-retry 5 60", false } },
    { "connect-retry-max", { "connect-retry-max 3", false } }, { "connect-timeout", { "connect-timeout 15", false } },
    { "server-poll-timeout", { "server-poll-timeout 10", false } }, { "hand-window", { "hand-window 60", false } },
    { "tran-window", { "tran-window 3600", false } }, { "tls-timeout", { "tls-timeout 2", false } },
    { "inactive", { "inactive 3600 1000000", false } }, { "ping-exit", { "ping-exit 120", false } },
    { "tun-mtu", { "tun-mtu 1500", false } }, { "tun-mtu-extra", { "tun-mtu-extra 32", false } },
    { "link-mtu", { "link-mtu 1542", false } }, { "sndbuf", { "sndbuf 393216", false } }, { "rcvbuf", { "rcvbuf 393216", false } },
    { "txqueuelen", { "txqueuelen 1000", false } }, { "reneg-bytes", { "reneg-bytes 0", false } },
    { "reneg-pkts", { "reneg-pkts 0", false } }, { "reneg-sec", { "reneg-sec 3600 600", false } },
    { "route-delay", { "route-delay 2", false } }, { "route-metric", { "route-metric 50", false } },
    { "replay-window", { "replay-window 128 30", false } }, { "explicit-exit-notify", { "explicit-exit-notify 3", false } },
    { "mssfix", { "mssfix 1400 mtu", false } }, { "fragment", { "fragment 1300", false } },
    { "auth-retry", { "auth-retry nointeract", false } }, { "topology", { "topology subnet", false } },
    { "mtu-disc", { "mtu-disc yes", false } }, { "remote-cert-tls", { "remote-cert-tls server", false } },
    { "ns-cert-type", { "ns-cert-type server", false } }, { "allow-compression", { "allow-compression no", false } },
    { "dev-type", { "dev-type tun", false } }, { "key-direction", { "key-direction 1", false } },
    { "tls-cert-profile", { "tls-cert-profile preferred", false } }, { "bind", { "bind", false } },
    { "resolv-retry", { "resolv-retry infinite", false } }, { "lport", { "lport 0", false } },
    { "tls-version-min", { "tls-version-min 1.2 or-highest", false } }, { "tls-version-max", { "tls-version-max 1.3", false } },
    { "tls-cipher", { "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384", false } },
    { "tls-ciphersuites", { "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256", false } },
    { "tls-groups", { "tls-groups X25519:prime256v1", false } }, { "data-ciphers-fallback", { "data-ciphers-fallback AES-256-CBC", false } },
    { "verify-x509-name", { "verify-x509-name \"C=DE, O=Provider, CN=vpn.provider.example\" subject", false } },
    { "remote-cert-eku", { "remote-cert-eku \"TLS Web Server Authentication\"", false } },
    { "remote-cert-ku", { "remote-cert-ku a0 88", false } }, { "pull-filter", { "pull-filter ignore \"dhcp-option DNS\"", false } },
    { "static-challenge", { "static-challenge \"Enter the code from your token\" 1", false } },
    { "setenv", { "setenv UV_DEVICE laptop", false } }, { "http-proxy", { "http-proxy 127.0.0.1 3128", true } },
    { "socks-proxy", { "socks-proxy 127.0.0.1 1080", false } }, { "http-proxy-option", { "http-proxy-option VERSION 1.1", true } },
    { "local", { "local 0.0.0.0", false } }, { "dhcp-option", { "dhcp-option WINS 10.0.0.9", false } },
    { "block-outside-dns", { "block-outside-dns", false } }, { "ncp-disable", { "ncp-disable", false } },
};

// Driven by the shared table and not by the samples, so a directive newly added to the table is
// tried here without a change to this loop. Each one gets a minimal file of its own, which ties a
// failure to a single line.
TEST(ProviderFiles, EveryDirectiveOfTheTableImportsAndRunsThroughTheHelper)
{
    RealOpenVpn tool;
    TempFolder folder;
    const std::string blocks = credentialBlocks();
    for (const auto& directive : openvpn::directives) {
        std::string name(directive.name);
        SCOPED_TRACE(name);
        auto sample = samples.find(name);
        // A directive without a sample ends the whole test here, before the rest of the table is
        // tried. Whoever adds a directive has to add its line to the samples.
        ASSERT_NE(sample, samples.end()) << "no sample line for " << name;
        const auto& [line, tcp] = sample->second;
        // The head is the least that imports. For a sample such as "client" the directive then
        // stands in the file twice, which the import has to accept.
        std::string head = tcp ? "client\ndev tun\nremote 127.0.0.1 443 tcp\n" : "client\ndev tun\nremote 127.0.0.1 1194\n";
        // The proxy's options need the proxy.
        if (name == "http-proxy-option")
            head += "http-proxy 127.0.0.1 3128\n";
        // The newline after the sample matters: <ca> must begin a line of its own to be read as an
        // inline block.
        Json reply = importReply(head + line + "\n" + blocks);
        if (!reply.contains("payload"))
            continue;
        auto exported = engine().exportModule(reply["payload"].dump());
        ASSERT_TRUE(exported);
        std::string planned;
        try {
            planned = helperFile(reply["payload"], folder);
        } catch (const std::exception& error) {
            // Recorded without ending the test, so one refused directive does not hide the result
            // of those after it.
            ADD_FAILURE() << "the helper refuses what imported: " << error.what();
            continue;
        }
        // The helper writes the line itself, behind "setenv opt" where openvpn on Linux does not know it,
        // or as its own client line; the key direction goes with a <tls-auth> key only.
        auto words = openvpn::splitWords(line);
        // For these names no line is looked for in the helper's file, but both files still go to
        // openvpn below.
        bool own = name == "client" || name == "pull" || name == "tls-client" || name == "nobind" || name == "dev-type" || name == "key-direction";
        if (!own) {
            // "setenv opt" makes openvpn pass over an option it does not know instead of stopping,
            // so a Windows option such as block-outside-dns can stay in a file read on Linux.
            std::string written = directive.shape == openvpn::Shape::windowsOnly ? "setenv opt " + line : line;
            // The line may stand as the sample has it or in lower case throughout, so
            // "http-proxy-option VERSION 1.1" and "http-proxy-option version 1.1" both pass.
            EXPECT_TRUE(hasLine(planned, written) || hasLine(planned, openvpn::lowerText(written))) << written << " in\n" << planned;
        }
        // Checks the sample itself: the shared splitter must be able to read the line and find at
        // least one word in it.
        EXPECT_TRUE(words && !words->empty());
        if (tool.unavailable)
            continue;
        // Both texts are read in turn by a fresh openvpn process, since the export and the
        // helper's file can go wrong independently.
        tool.reads(folder, *exported, "the export");
        tool.reads(folder, planned, "the helper's file");
    }
    if (tool.unavailable)
        GTEST_SKIP() << "the real openvpn did not run: " << *tool.unavailable;
}

// Values the two sides refuse with one reason: the import's sentence ends as the helper's does.
TEST(ProviderFiles, ValuesBothSidesRefuseGiveOneReason)
{
    // These lines are valid by themselves, so the line added to them is what gets refused.
    const std::string head = "client\ndev tun\nremote 127.0.0.1 1194\n";
    // Some cases sit just past a limit: 65536 is one above the highest port, and "or-highest" is
    // right after tls-version-min but one value too many after tls-version-max. The version of
    // fifty digits must get the ordinary reason like any other wrong value.
    struct {
        std::string line;
        // The part both messages share. It has no full stop, and each side may put its own words
        // in front of it.
        std::string reason;
    } cases[] = {
        { "tls-version-min .", "takes 1.0, 1.1, 1.2 or 1.3, optionally followed by or-highest" },
        { "tls-version-min " + std::string(50, '1'), "takes 1.0, 1.1, 1.2 or 1.3, optionally followed by or-highest" },
        { "tls-version-min 1.2 or-lowest", "takes 1.0, 1.1, 1.2 or 1.3, optionally followed by or-highest" },
        { "tls-version-max 1.2 or-highest", "takes 1 value" },
        { "topology star", "takes net30, p2p or subnet" },
        { "lport 65536", "takes a port from 0 (any) to 65535" },
        { "fragment big", "takes a whole number first" },
        { "http-proxy 127.0.0.1", "takes 2 values" },
        { "pull-filter drop route", "takes accept, ignore or reject, then a text" },
        { "remote-cert-ku xyz", "takes hexadecimal numbers only" },
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Parsed directly and not through importReply, which would record the expected lack of a
        // payload as a failure.
        Json reply = parse(engine().importModule((head + c.line + "\n").c_str()));
        // If the import takes the line, the sentence is empty and both checks below fail with a
        // readable message.
        std::string sentence = reply.value("error", "");
        EXPECT_NE(sentence.find(c.reason), std::string::npos) << sentence;
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
        // The same line in a module document the helper gets.
        Json module { { "configuration", { { "remotes", { "127.0.0.1:UDP:1194" } }, { "otherOptions", { c.line } } } } };
        // The module is written by hand, because a refused import leaves no payload to pass on.
        // The bad line goes in as one of the other options, beside a server written as
        // host:protocol:port.
        try {
            kestrine::helper::readOpenVpnModule(module);
            // Reached only if the reader returns normally; the plan it made is of no interest
            // here.
            ADD_FAILURE() << "the helper takes it";
        } catch (const kestrine::helper::OpenVpnRefusal& refusal) {
            // Only the helper's own refusal type is caught. Another kind of exception leaves the
            // loop and fails the test, so a crash in parsing cannot pass for a refusal.
            EXPECT_NE(std::string(refusal.what()).find(c.reason), std::string::npos) << refusal.what();
        }
    }
}

} // namespace providers
} // namespace
} // namespace lumetra::testing
