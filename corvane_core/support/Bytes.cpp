/*
 * Encodes and decodes bytes as text and supplies random bytes and UUIDs. Randomness has two
 * routes: secureRandomBytes asks the kernel on each call, while identifierRandomBytes hands out
 * slices of a block that each thread keeps. newUuid takes the second route, so its cost is mostly
 * copying. The block must be dropped after a fork, which a process-wide fork counter makes visible
 * to the threads' generators.
 */
#include "corvane_core/support/Bytes.h"

#include "corvane_core/support/Errors.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace cv {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 outside the alphabet. '=' also gives -1, so base64Decode handles padding
// before it calls this.
int decodeChar(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Three bytes form 24 bits that are read back as four 6-bit indexes. The single byte 0x4D
        // becomes 0x4D0000, giving indexes 19 and 16, so "M" encodes as "TQ==".
        std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < size)
            n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size)
            n |= data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string base64Encode(const Bytes& bytes) { return base64Encode(bytes.data(), bytes.size()); }
std::string base64Encode(std::string_view bytes)
{
    return base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    // Empty text passes this test and decodes to no bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding may stand only in the last two places of the last group, since even one
                // byte needs two characters.
                if (i + 4 != text.size() || k < 2)
                    return std::nullopt;
                v[k] = 0;
                ++pad;
            } else {
                // Once padding has begun nothing else may follow, so "TQ=A" is refused.
                if (pad)
                    return std::nullopt;
                v[k] = decodeChar(c);
                if (v[k] < 0)
                    return std::nullopt;
            }
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each '=' stands for one byte less: "TWE=" has one, so it gives the two bytes of "Ma".
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

Bytes secureRandomBytes(std::size_t count)
{
    Bytes out(count);
    std::size_t filled = 0;
    while (filled < count) {
        // The kernel may deliver fewer bytes than asked, so the loop continues from where the last
        // call stopped.
        ssize_t n = getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw StateError(std::string("The secure random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

// High digit first and always two per byte, so 0x0A gives "0a". Lower case, unlike newUuid.
std::string hexEncode(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

// Bumped in the child of every fork.
std::atomic<unsigned long> g_forks = 0;

void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Random bytes for identifiers, drawn from the secure source a block at a time instead of one system
// call per identifier; one block per thread. A forked child drops the block it inherited, so it never
// repeats its parent's identifiers: a fork handler counts the forks, which costs no system call per
// identifier as asking for the process id would.
class IdentifierRandom {
public:
    static IdentifierRandom& ofThisThread()
    {
        // Runs once per process and before this thread's generator exists, so the handler is in
        // place before a block is filled.
        static const bool registered = pthread_atfork(nullptr, nullptr, countFork) == 0;
        (void)registered;
        thread_local IdentifierRandom random;
        return random;
    }

    Bytes take(std::size_t count)
    {
        // A request larger than a block goes straight to the kernel and leaves the current block
        // untouched.
        if (count > kBlock)
            return secureRandomBytes(count);
        // A changed count means this is a forked child holding its parent's bytes. Marking the
        // block as used up forces the refill below.
        if (unsigned long forks = g_forks.load(std::memory_order_relaxed); forks != m_forks) {
            m_forks = forks;
            m_used = kBlock;
        }
        // A request never spans two blocks: with 1020 bytes used, asking for 16 drops the last 4
        // and draws a new block. One block serves 64 UUIDs.
        if (m_used + count > kBlock) {
            m_block = secureRandomBytes(kBlock);
            m_used = 0;
        }
        Bytes out(m_block.begin() + std::ptrdiff_t(m_used), m_block.begin() + std::ptrdiff_t(m_used + count));
        // Each byte is handed out once and not kept.
        std::memset(m_block.data() + m_used, 0, count);
        m_used += count;
        return out;
    }

private:
    static constexpr std::size_t kBlock = 1024;
    Bytes m_block;
    // Starts as used up, so the first identifier fills the block.
    std::size_t m_used = kBlock;
    unsigned long m_forks = 0;
};

} // namespace

Bytes identifierRandomBytes(std::size_t count) { return IdentifierRandom::ofThisThread().take(count); }

std::string newUuid()
{
    Bytes b = identifierRandomBytes(16);
    // Sets the version digit to 4 and keeps the low half: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, the variant, so this digit is 8, 9, A or B: 0xFF becomes 0xBF.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// Checks the shape only; the version and variant digits may be any hex digit.
bool isUpperUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace cv
