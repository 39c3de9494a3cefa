/*
 * Parses stack text into frames, reduces frames to a fingerprint and makes crash ids.
 * crashFingerprintText joins the error type with at most five parsed frames, and crashFingerprint
 * hashes such a text to 16 hex digits. A frame's two numbers stay out of that text, so crashes
 * that differ only there share a fingerprint. Ids are separate from this and draw on a counter and
 * a random source shared by the process.
 */
#include "corvane_core/crashes/CrashFrames.h"

#include "corvane_core/support/Regex.h"
#include "corvane_core/support/TextTrim.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace cv {

namespace {

const Regex& framePattern()
{
    static const Regex pattern(kCrashFramePattern);
    return pattern;
}

// At most 18 digits are accepted: the largest such number is below the 64-bit limit, which has 19
// digits, so stoll cannot overflow.
std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& digits)
{
    if (!digits || digits->empty() || digits->size() > 18)
        return std::nullopt;
    return std::stoll(*digits);
}

bool isFrameworkFrame(const CrashFrame& frame)
{
    // A frame without a uri counts as the program's own and stays in the fingerprint.
    if (!frame.uri)
        return false;
    for (auto prefix : kCrashFrameworkPrefixes)
        if (frame.uri->starts_with(prefix))
            return true;
    return false;
}

// UTF-8 to UTF-16 code units; the input is already valid UTF-8.
std::vector<std::uint16_t> utf16Units(std::string_view text)
{
    std::vector<std::uint16_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t length;
        if (byte < 0x80) {
            code = byte;
            length = 1;
        } else if ((byte >> 5) == 0x6) {
            code = byte & 0x1f;
            length = 2;
        } else if ((byte >> 4) == 0xe) {
            code = byte & 0x0f;
            length = 3;
        } else {
            code = byte & 0x07;
            length = 4;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += length;
        if (code >= 0x10000) {
            // Codes beyond 16 bits become a surrogate pair. For U+1F600 the rest is 0xf600, its
            // upper bits 0x3d give 0xd83d and its lower ten bits 0x200 give 0xde00.
            code -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xd800 + (code >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xdc00 + (code & 0x3ff)));
        } else {
            out.push_back(static_cast<std::uint16_t>(code));
        }
    }
    return out;
}

std::string hex32(std::uint32_t value)
{
    // Eight digits and the closing zero. The padding keeps each half of a fingerprint at full
    // width.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", value);
    return buffer;
}

std::mt19937_64& processRandom()
{
    static std::mt19937_64 random { std::random_device {}() };
    return random;
}

std::atomic<std::uint64_t> g_crashIdSequence { 0 };

} // namespace

std::vector<CrashFrame> parseStackFrames(std::string_view stackText)
{
    std::vector<CrashFrame> frames;
    std::size_t start = 0;
    while (start <= stackText.size()) {
        std::size_t end = stackText.find('\n', start);
        if (end == std::string_view::npos)
            end = stackText.size();
        std::string_view line = trimAsciiSpace(stackText.substr(start, end - start));
        // Moves past the line break, or past the end after the last line, which is what ends the
        // loop.
        start = end + 1;
        if (line.empty() || line.front() == '<')
            continue;
        if (auto match = framePattern().firstMatch(line)) {
            frames.push_back({ (*match)[1].value_or(""), (*match)[2].value_or(""), wholeNumber((*match)[3]),
                wholeNumber((*match)[4]) });
        } else {
            // A line of another form is kept whole as the function, so it still counts in the
            // fingerprint.
            frames.push_back({ std::string(line), std::nullopt, std::nullopt, std::nullopt });
        }
    }
    return frames;
}

std::string crashFingerprintText(std::string_view errorType, const std::vector<CrashFrame>& frames)
{
    std::vector<const CrashFrame*> kept;
    for (const auto& frame : frames)
        if (!isFrameworkFrame(frame))
            kept.push_back(&frame);
    // When the stack holds framework frames alone, they are all used, since otherwise such crashes
    // would differ by error type only.
    if (kept.empty())
        for (const auto& frame : frames)
            kept.push_back(&frame);
    if (kept.size() > 5)
        kept.resize(5);
    std::string out(errorType);
    for (const auto* frame : kept)
        out += "\n" + frame->uri.value_or("") + "#" + frame->function;
    return out;
}

std::string crashFingerprint(std::string_view text)
{
    std::uint32_t first = 0x811c9dc5u;
    std::uint32_t second = 0x01234567u;
    // Both halves take the same steps from different start values. The unsigned products wrap at
    // 32 bits, and the result depends on that.
    auto mix = [&](std::uint8_t byte) {
        first = (first ^ byte) * 16777619u;
        second = (second ^ byte) * 16777619u;
    };
    // Sanitizing first gives utf16Units the valid input it needs. Each unit goes in low byte
    // first, whatever the machine's byte order: "A" mixes 0x41, then 0x00.
    for (std::uint16_t unit : utf16Units(sanitizeUtf8(text))) {
        mix(static_cast<std::uint8_t>(unit & 0xff));
        mix(static_cast<std::uint8_t>(unit >> 8));
    }
    return hex32(first) + hex32(second);
}

std::string newCrashId(SystemTime time, std::mt19937_64& random)
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // Two ids made in the same microsecond still differ within the process, because each takes the
    // next number.
    auto sequence = g_crashIdSequence.fetch_add(1);
    char buffer[96];
    // A time before the epoch is written as 0. The longest id has 43 characters, so the buffer
    // cannot cut it short.
    std::snprintf(buffer, sizeof buffer, "%llx-%llx-%04x-%04x", static_cast<unsigned long long>(micros < 0 ? 0 : micros),
        static_cast<unsigned long long>(sequence), static_cast<unsigned>(random() % 65536),
        static_cast<unsigned>(random() % 65536));
    return buffer;
}

std::string newCrashId(SystemTime time) { return newCrashId(time, processRandom()); }

} // namespace cv
