// The tunnel helper's planners, WireGuard and OpenVPN: a configuration line is planned and the tunnel
// brought up and taken down against recording tools (support/FakeHelperTools.cpp). Whatever the line
// holds:
// - no argv entry starts with "-" unless the helper wrote it there,
// - no argv entry, standard input or written line holds a control character or NUL,
// - every key is 44 base64 characters (32 bytes), and keys travel only through standard input,
// - every line of the openvpn configuration is one directive the helper writes, or a line of an
//   inline PEM block,
// - no WireGuard key or password reaches an argv, a written file or a log message.

#include "fuzz/FuzzCheck.h"
#include "fuzz/support/FakeHelperTools.h"

#include "standins/tunnel-helper/src/Clock.h"
#include "standins/tunnel-helper/src/OpenVpnTunnel.h"
#include "standins/tunnel-helper/src/StateFile.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"
#include "standins/tunnel-helper/src/WireGuardTunnel.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kestrine::helper;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::hasControl;
using cv::fuzz::shown;
namespace fs = std::filesystem;

struct Environment {
    Settings settings;
    int resolvedSocket = -1;
};

Environment& environment()
{
    static Environment* made = [] {
        auto* env = new Environment;
        const char* base = std::getenv("TMPDIR");
        std::string root = (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) ? "/dev/shm" : (base ? base : "/tmp");
        // Folders of earlier runs that ended in a finding (no exit handler ran) go first.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root, ignored)) {
            std::string name = entry.path().filename().string();
            pid_t owner = name.starts_with("cv-fuzz-helper-") ? std::atoi(name.c_str() + 15) : 0;
            if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ignored);
        }
        root += "/cv-fuzz-helper-" + std::to_string(::getpid());
        fs::remove_all(root);
        fs::create_directories(root);
        env->settings.stateDirectory = root + "/state";
        env->settings.sysfsNet = root + "/sys";
        env->settings.wireGuardRunDirectory = root + "/wireguard";
        env->settings.resolvConf = root + "/resolv.conf";
        env->settings.resolvedRuntimeDirectory = root + "/resolve";
        env->settings.toolDirectories = {};
        for (const auto& dir : { env->settings.sysfsNet, env->settings.wireGuardRunDirectory, env->settings.resolvedRuntimeDirectory })
            fs::create_directories(dir);
        prepareStateDirectory(env->settings.stateDirectory);
        // systemd-resolved's socket, for the resolvectl path.
        std::string path = env->settings.resolvedRuntimeDirectory + "/io.systemd.Resolve";
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        env->resolvedSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (env->resolvedSocket < 0 || ::bind(env->resolvedSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(env->resolvedSocket, 64) != 0)
            fail("cannot make the resolver socket", path);
        std::atexit([] { fs::remove_all(fs::path(environment().settings.stateDirectory).parent_path()); });
        return env;
    }();
    return *made;
}

// Back to the state before any run: no record, the original resolv.conf, no pending connection.
void resetEnvironment(Environment& env, bool resolved, bool kernelWireGuard)
{
    for (const auto& entry : fs::directory_iterator(env.settings.stateDirectory))
        fs::remove_all(entry.path());
    writeFileAtomically(env.settings.resolvConf, "# the system's own\nnameserver 192.0.2.53\n");
    while (true) {
        int fd = ::accept(env.resolvedSocket, nullptr, nullptr);
        if (fd < 0)
            break;
        ::close(fd);
    }
    env.settings.initialNetworkNamespace = resolved ? "/proc/self/ns/net" : env.settings.stateDirectory + "/no-namespace";
    fuzzing::toolRecord() = {};
    fuzzing::toolRecord().hasResolvectl = resolved;
    fuzzing::toolRecord().kernelWireGuard = kernelWireGuard;
}

bool isBase64Key(std::string_view key)
{
    if (key.size() != 44 || key.back() != '=')
        return false;
    for (std::size_t i = 0; i < 43; ++i) {
        char c = key[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
            return false;
    }
    // 32 bytes: the last data character carries two unused bits, which are zero.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return (alphabet.find(key[42]) & 3) == 0;
}

void checkKey(std::string_view key, std::string_view what) { check(isBase64Key(key), what, shown(key)); }

// The argv words the helper itself puts at a position: everything else comes from the plan.
bool writtenByHelper(const std::vector<std::string>& argv, std::size_t index)
{
    const std::string& word = argv[index];
    if (argv[0] == "ip")
        return index == 1 && word == "-j";
    if (argv[0] == "openvpn")
        return index == 1 && (word == "--config" || word == "--show-ciphers" || word == "--help");
    return false;
}

// The secrets (markers of keys and the password) reach no argv; keys come through standard input.
void checkCalls(const std::vector<std::string>& secrets)
{
    static const std::set<std::string> tools { "ip", "wg", "resolvectl", "openvpn", "wireguard-go" };
    for (const auto& call : fuzzing::toolRecord().calls) {
        check(!call.argv.empty() && tools.count(call.argv[0]), "only the helper's tools run", call.argv.empty() ? "" : shown(call.argv[0]));
        std::string line;
        for (const auto& word : call.argv)
            line += shown(word) + " ";
        for (std::size_t i = 1; i < call.argv.size(); ++i) {
            const std::string& word = call.argv[i];
            check(!hasControl(word) && word.find('\0') == std::string::npos, "no control character or NUL in an argv entry", line);
            if (word.starts_with("-"))
                check(writtenByHelper(call.argv, i), "an argv entry starts with \"-\" only where the helper wrote it", line);
            for (const auto& secret : secrets)
                check(word.find(secret) == std::string::npos, "no key or password reaches an argv", line);
            if (call.argv[0] == "wg" && call.argv[i - 1] == "peer")
                checkKey(word, "a peer's public key on wg's argv is 44 base64 characters");
        }
        if (!call.input.empty()) {
            check(call.argv[0] == "wg", "only wg reads standard input", line);
            check(call.input.back() == '\n', "a key on standard input ends its line", shown(call.input));
            checkKey(std::string_view(call.input).substr(0, call.input.size() - 1), "a key on standard input is 44 base64 characters");
        }
    }
}

void checkWrittenText(std::string_view text, std::string_view what, const std::vector<std::string>& secrets)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        check(!hasControl(line), std::string("no control character or NUL in a line of ") + std::string(what), shown(line));
    }
    for (const auto& secret : secrets)
        check(text.find(secret) == std::string_view::npos, std::string("no key or password reaches ") + std::string(what));
}

bool base64Line(std::string_view line)
{
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; });
}

bool plainWord(std::string_view word)
{
    return !word.empty() && word.find_first_of("\"'\\#;") == std::string_view::npos;
}

// Every line is one directive of the helper's own, with plain words, or a line of an inline block.
void checkOpenVpnFile(const std::string& text)
{
    static const std::set<std::string> directives { "client", "nobind", "dev", "dev-type", "script-security", "management",
        "management-hold", "management-query-passwords", "allow-compression", "verb", "remote", "remote-random",
        "auth-user-pass", "auth-nocache", "cipher", "data-ciphers", "auth", "remote-cert-tls", "redirect-gateway", "route",
        "route-ipv6", "pull-filter", "dhcp-option", "scramble", "keepalive", "ping", "ping-restart", "reneg-sec",
        "key-direction",
        // The kept options the helper writes again from checked words.
        "persist-key", "persist-tun", "float", "mute-replay-warnings", "persist-remote-ip", "persist-local-ip",
        "ifconfig-nowarn", "mute", "connect-retry", "connect-timeout", "server-poll-timeout", "hand-window", "tran-window",
        "tls-timeout", "tun-mtu", "mssfix", "reneg-bytes", "reneg-pkts", "route-delay", "route-metric", "inactive",
        "ping-exit", "sndbuf", "rcvbuf", "txqueuelen", "connect-retry-max", "resolv-retry", "tls-version-min",
        "tls-version-max", "setenv", "lport", "passtos", "tls-exit", "comp-noadapt" };
    static const std::set<std::string> blocks { "ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2", "pkcs12",
        "crl-verify", "peer-fingerprint" };
    std::optional<std::string> block;
    std::size_t start = 0;
    bool first = true;
    check(!text.empty() && text.back() == '\n', "the openvpn file ends its last line");
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            check(line.starts_with("# "), "the openvpn file starts with the helper's comment", shown(line));
            continue;
        }
        if (block) {
            if (line == "</" + *block + ">") {
                block.reset();
                continue;
            }
            bool marker = (line.starts_with("-----BEGIN ") || line.starts_with("-----END ")) && line.ends_with("-----");
            bool fingerprint = *block == "peer-fingerprint" && !line.empty()
                && line.find_first_not_of("0123456789abcdef:") == std::string::npos;
            check(marker || base64Line(line) || fingerprint, "a line of an inline block is PEM, base64 or a fingerprint", shown(line));
            continue;
        }
        if (line.size() > 2 && line.front() == '<' && line.back() == '>' && blocks.count(line.substr(1, line.size() - 2))) {
            block = line.substr(1, line.size() - 2);
            continue;
        }
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at <= line.size()) {
            auto space = line.find(' ', at);
            words.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos)
                break;
            at = space + 1;
        }
        check(directives.count(words[0]), "every line of the openvpn file is a directive the helper writes", shown(line));
        for (std::size_t i = 1; i < words.size(); ++i) {
            bool quotedFilter = words[0] == "pull-filter" && i >= 2;
            if (quotedFilter)
                continue;
            check(plainWord(words[i]), "the words of an openvpn directive are plain", shown(line));
        }
        if (words[0] == "pull-filter") {
            check(line.starts_with("pull-filter ignore \"") && line.back() == '"'
                    && line.substr(20, line.size() - 21).find_first_of("\"\\") == std::string::npos,
                "a pull filter is one quoted prefix", shown(line));
        }
    }
    check(!block, "every inline block of the openvpn file is closed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto planned = planTunnel(line);
    if (auto* error = std::get_if<PlanError>(&planned)) {
        check(!error->code.empty(), "a refused plan names its code");
        return 0;
    }
    TunnelPlan plan = std::get<TunnelPlan>(planned);
    if (plan.kind == TunnelKind::wireGuard) {
        checkKey(plan.privateKey, "the private key is 44 base64 characters");
        for (const auto& peer : plan.peers) {
            checkKey(peer.publicKey, "a public key is 44 base64 characters");
            if (peer.presharedKey)
                checkKey(*peer.presharedKey, "a pre-shared key is 44 base64 characters");
        }
    }
    // The secrets are swapped for markers the input does not hold, so that a marker found anywhere
    // came from a secret and not from another value that happens to equal it.
    static const std::string keyMarker = "MJc5bXbTXlzrh3s6zCmDkRAPtdaNB0L+UpsnZ28OqGI=";
    static const std::string passwordMarker = "cv-fuzz-password-marker-5b8e";
    std::vector<std::string> secrets;
    if (line.find(keyMarker) == std::string_view::npos && line.find(passwordMarker) == std::string_view::npos) {
        if (plan.kind == TunnelKind::wireGuard) {
            plan.privateKey = keyMarker;
            for (auto& peer : plan.peers) {
                if (peer.presharedKey)
                    peer.presharedKey = keyMarker;
            }
            secrets.push_back(keyMarker);
        }
        if (plan.openVpn && !plan.openVpn->password.empty()) {
            plan.openVpn->password = passwordMarker;
            secrets.push_back(passwordMarker);
        }
    }

    Environment& env = environment();
    // The input's length picks the system: resolvectl or resolv.conf, the kernel's WireGuard or wireguard-go.
    resetEnvironment(env, size % 2 == 0, size % 3 != 0);
    VirtualClock clock;
    std::vector<std::string> logged;
    LogFunction log = [&](const std::string& message, int) { logged.push_back(message); };
    Tools tools(env.settings);
    std::unique_ptr<TunnelBackend> backend;
    if (plan.kind == TunnelKind::openVpn)
        backend = std::make_unique<OpenVpnTunnel>(env.settings, tools, clock, log);
    else
        backend = std::make_unique<WireGuardTunnel>(env.settings, tools, clock, log);
    std::string failure;
    try {
        backend->bringUp(plan);
    } catch (const SetupError& error) {
        check(!error.code.empty(), "a failed bring-up names its code");
        failure = error.what();
    }
    std::string resolvConf = readSmallFile(env.settings.resolvConf, 1 << 20).value_or("");
    backend->tearDown();
    checkCalls(secrets);
    checkWrittenText(resolvConf, "resolv.conf", secrets);
    for (const auto& configuration : fuzzing::toolRecord().openVpnConfigurations) {
        checkWrittenText(configuration, "the openvpn file", secrets);
        checkOpenVpnFile(configuration);
    }
    logged.push_back(failure);
    for (const auto& message : logged) {
        for (const auto& secret : secrets)
            check(message.find(secret) == std::string::npos, "no key or password reaches a log message", shown(message));
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Mostly mutates one text of the document, where the values the helper checks are, and writes the
// document again, so that control characters, quotes and separators reach every field as JSON
// escapes; otherwise the bytes as they are.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    using namespace std::string_view_literals;
    std::minstd_rand random(seed);
    nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded() || random() % 4 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<nlohmann::json*> texts;
    std::vector<nlohmann::json*> pending { &document };
    while (!pending.empty()) {
        nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            texts.push_back(value);
        } else if (value->is_structured()) {
            for (auto& member : *value)
                pending.push_back(&member);
        }
    }
    if (texts.empty())
        return LLVMFuzzerMutate(data, size, maxSize);
    // Short texts (names, hosts, numbers as text) three times in four: the long ones are PEM blocks.
    nlohmann::json* pick = texts[random() % texts.size()];
    for (int tries = 0; tries < 8 && random() % 4 != 0 && pick->get_ref<const std::string&>().size() > 100; ++tries)
        pick = texts[random() % texts.size()];
    nlohmann::json& chosen = *pick;
    std::string text = chosen.get<std::string>();
    static const std::string_view pieces[] = { "\0"sv, "\n"sv, "\r"sv, "\t"sv, "\x7f"sv, "\""sv, "\\"sv, "'"sv, "#"sv, ";"sv,
        " "sv, "-"sv, "--"sv, ":"sv, ","sv, "/"sv, "["sv, "]"sv, "\nplugin /tmp/x.so\n"sv, "\r\nup /bin/sh\r\n"sv,
        "</ca>\n"sv, "\xc2\x85"sv };
    switch (random() % 4) {
    case 0: {
        // Half the time at an edge of the text or of one of its parts, where parsers stop.
        std::vector<std::size_t> edges { 0, text.size() };
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (std::string_view(":/, .[]").find(text[i]) != std::string_view::npos)
                edges.push_back(i);
        }
        std::size_t at = random() % 2 ? edges[random() % edges.size()] : random() % (text.size() + 1);
        // The line breakers (NUL, LF, CR, tab) half the time.
        text.insert(at, pieces[random() % (random() % 2 ? 4 : std::size(pieces))]);
        break;
    }
    case 1:
        text.insert(0, std::string(1 + random() % 300, text.empty() ? 'a' : text[random() % text.size()]));
        break;
    default: {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.resize(text.size() + 64);
        bytes.resize(LLVMFuzzerMutate(bytes.data(), text.size(), bytes.size()));
        text.assign(bytes.begin(), bytes.end());
        break;
    }
    }
    chosen = text;
    std::string written = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (written.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::copy(written.begin(), written.end(), data);
    return written.size();
}
