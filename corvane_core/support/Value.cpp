/*
 * Reads JSON text into Value trees, writes them back, and offers comparison, member lookup and
 * plain-text forms for them. parseValue first tries PlainJsonReader; if that gives up, the text is
 * read from its start by nlohmann's parser, which feeds ValueBuilder, and errors come from this
 * second pass. Both readers must therefore make the same Value from the same text. dumpValue works
 * the other way, writing the common shapes directly and leaving the rest to the library's
 * serialiser. The UTF-8 scan serves both the quick reader and the public text checks.
 */
#include "corvane_core/support/Value.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

namespace cv {

namespace {

// Builds the value from the parser's events. Each map's and list's members are gathered first and
// the container is made once at its full size: the ordered map copies its members whenever it
// grows (their keys are const), and those are whole documents below the top.
class ValueBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    explicit ValueBuilder(int nestingLimit) : m_nestingLimit(nestingLimit) { }

    bool null() { return add(Value(nullptr)); }
    bool boolean(bool value) { return add(Value(value)); }
    bool number_integer(number_integer_t value) { return add(Value(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(Value(value)); }
    // The number's source text is ignored, so its original spelling is lost: 1.50 and 1.5 give the
    // same value.
    bool number_float(number_float_t value, const string_t&) { return add(Value(value)); }
    bool string(string_t& value) { return add(Value(std::move(value))); }
    bool binary(binary_t& value) { return add(Value::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    // The parser reports a key before its value, so the key waits in the innermost frame until add
    // takes it.
    bool key(string_t& value)
    {
        m_open.back().key = std::move(value);
        return true;
    }
    bool end_object()
    {
        // The frame is taken off the stack before the finished map is added; otherwise add would
        // put the map into itself instead of into its parent.
        Frame frame = std::move(m_open.back());
        m_open.pop_back();
        Value map(Value::value_t::object);
        auto& members = map.get_ref<Value::object_t&>();
        members.reserve(frame.members.size());
        // {"a":1,"b":2,"a":3} ends up as a: 3, b: 2.
        for (auto& member : frame.members) {
            // A repeated key keeps its first place and takes the last value.
            const std::string& key = member.first;
            auto found = std::find_if(members.begin(), members.end(), [&](const auto& entry) { return entry.first == key; });
            if (found != members.end())
                found->second = std::move(member.second);
            else
                members.Container::emplace_back(std::move(member.first), std::move(member.second));
        }
        return add(std::move(map));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array()
    {
        Frame frame = std::move(m_open.back());
        m_open.pop_back();
        Value list(Value::value_t::array);
        list.get_ref<Value::array_t&>() = std::move(frame.items);
        return add(std::move(list));
    }

    // Keeps the message and returns false, which ends the parse; parseValue then throws it as a
    // FormatError.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error)
    {
        std::string what = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → the part after the tag.
        auto close = what.find("] ");
        // Skips the two characters "] " as well. A message without a tag is kept whole.
        m_error = close == std::string::npos ? what : what.substr(close + 2);
        return false;
    }

    // Moves the result out, so it can be taken once, after a successful parse.
    Value take() { return std::move(m_result); }
    const std::string& error() const { return m_error; }

private:
    // One map or list that is still open. A map gathers in members, with key holding the name that
    // waits for its value; a list gathers in items and leaves the other two empty.
    struct Frame {
        bool map = false;
        std::string key;
        std::vector<std::pair<std::string, Value>> members;
        std::vector<Value> items;
    };

    bool open(bool map)
    {
        // The check runs before the push, so a limit of 2 admits three levels: sizes 0, 1 and 2
        // pass and the fourth opening throws. A negative limit counts as 0. PlainJsonReader::open
        // must draw the line at the same depth.
        if (m_open.size() > std::size_t(std::max(0, m_nestingLimit)))
            throw FormatError("JSON nesting deeper than " + std::to_string(m_nestingLimit));
        m_open.push_back(Frame { .map = map });
        return true;
    }

    // Each finished value, plain or container, lands here: it becomes the result when nothing is
    // open, else a member under the waiting key or the next item of the innermost frame.
    bool add(Value value)
    {
        if (m_open.empty())
            m_result = std::move(value);
        else if (m_open.back().map)
            m_open.back().members.emplace_back(std::move(m_open.back().key), std::move(value));
        else
            m_open.back().items.push_back(std::move(value));
        return true;
    }

    int m_nestingLimit;
    // The open containers, innermost last; empty before the top value starts and after it ends.
    std::vector<Frame> m_open;
    Value m_result;
    std::string m_error;
};

} // namespace


// Asks the containers and texts of a tree to give back spare capacity, in place and recursively;
// the contents stay equal. It suits trees that are kept for long. Map keys are const and are left
// as they are.
void compactValue(Value& value)
{
    if (value.is_object()) {
        auto& members = value.get_ref<Value::object_t&>();
        // Shrinking may move the members to new storage, so the references for the recursion are
        // taken afterwards.
        members.shrink_to_fit();
        for (auto& member : members)
            compactValue(member.second);
    } else if (value.is_array()) {
        auto& items = value.get_ref<Value::array_t&>();
        items.shrink_to_fit();
        for (auto& item : items)
            compactValue(item);
    } else if (value.is_string()) {
        value.get_ref<std::string&>().shrink_to_fit();
    }
}


namespace {

bool numbersEqual(const Value& a, const Value& b)
{
    // With a real on either side both are compared as doubles, so 1 equals 1.0. Integers beyond
    // 2^53 lose digits here: 9007199254740993 equals 9007199254740992.0. NaN equals nothing,
    // itself included.
    if (a.is_number_float() || b.is_number_float())
        return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // The sign is tested before the cast, since -1 cast to unsigned would equal
    // 18446744073709551615.
    if (a.is_number_unsigned())
        return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == static_cast<std::uint64_t>(b.get<std::int64_t>());
    if (b.is_number_unsigned())
        return a.get<std::int64_t>() >= 0 && b.get<std::uint64_t>() == static_cast<std::uint64_t>(a.get<std::int64_t>());
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

} // namespace

// Compares by content: the order of a map's members does not matter, the order of a list's items
// does, and numbers match across their storage types at any depth.
bool deepEquals(const Value& a, const Value& b)
{
    // Comes before the type check, because a parsed 5 is unsigned while a 5 built from an int is
    // signed.
    if (a.is_number() && b.is_number())
        return numbersEqual(a, b);
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        // Equal sizes let one direction suffice: keys are unique, so if each key of a is found in
        // b, b has no others.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !deepEquals(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!deepEquals(a[i], b[i]))
                return false;
        return true;
    }
    // Null, booleans, strings and bytes are left for the library's own comparison.
    return a == b;
}

// The pointer leads into the map itself and is good only while the map lives and is not changed. A
// value that is no map gives nullptr, just like a missing key, so lookups can be chained after one
// null check each.
const Value* findMember(const Value& map, std::string_view key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

// Treats a member that is present but null like one that is absent.
const Value* findNonNullMember(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    return value && !value->is_null() ? value : nullptr;
}

// A string gives its bare characters, without quotes or escapes; other values give their JSON. The
// string "5" and the number 5 thus give the same text.
std::string valueText(const Value& value) { return value.is_string() ? value.get<std::string>() : dumpValue(value); }

std::optional<std::string> optionalMemberText(const Value& map, std::string_view key)
{
    const Value* value = findNonNullMember(map, key);
    if (!value)
        return std::nullopt;
    return valueText(*value);
}

std::string valueTypeName(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "Null";
    case Value::value_t::boolean:
        return "bool";
    // Signed and unsigned integers share one name, so the name does not tell how the number is
    // stored.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "int";
    case Value::value_t::number_float:
        return "double";
    case Value::value_t::string:
        return "String";
    case Value::value_t::array:
        return "List";
    case Value::value_t::object:
        return "Map";
    case Value::value_t::binary:
        return "Bytes";
    }
    return "Null";
}

Value bytesValue(Bytes bytes) { return Value::binary(std::move(bytes)); }

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when it is malformed:
// a bad lead or continuation byte, an overlong form, a surrogate or a code point past U+10FFFF.
std::size_t utf8SequenceAt(const unsigned char* s, std::size_t n, std::size_t i)
{
    unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80)
        return 1;
    // The lead byte's top bits tell the length, and the bits below them start the code point.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    }
    // A length of 0 means a stray continuation byte or a lead of F8 and above. The second test
    // refuses a sequence cut off by the end, so the loop below never reads past n.
    if (len == 0 || i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The bit patterns alone let bad forms through. C0 80 decodes to 0, which fits in one byte and
    // is refused as overlong; ED A0 80 decodes to D800, a surrogate.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The length of the well-formed start of the text: ASCII eight bytes at a time, the rest a sequence
// at a time.
std::size_t wellFormedPrefix(const unsigned char* s, std::size_t n, std::size_t i = 0)
{
    while (i < n) {
        // memcpy reads the word at any alignment. The mask tests the top bit of each byte, so byte
        // order plays no part.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        // Also handles the last bytes, when fewer than eight remain, and the ASCII bytes that
        // share a word with others.
        std::size_t len = utf8SequenceAt(s, n, i);
        if (!len)
            break;
        i += len;
    }
    return i;
}

} // namespace

// Returns well-formed text unchanged and replaces each byte at which no valid sequence starts with
// U+FFFD, so the result passes isUtf8.
std::string sanitizeUtf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t valid = wellFormedPrefix(s, n);
    if (valid == n)
        return std::string(text);
    std::string out;
    out.reserve(n + 8);
    std::size_t i = 0;
    // From i to valid is good text, and valid is the offending byte. One byte is skipped per
    // replacement: "a", FF, FE, "b" gives "a", two replacement characters and "b". A bad last byte
    // leaves i equal to n, which ends the loop.
    while (i < n) {
        out.append(text.substr(i, valid - i));
        if (valid == n)
            break;
        out += "\xEF\xBF\xBD";
        i = valid + 1;
        valid = wellFormedPrefix(s, n, i);
    }
    return out;
}

bool isUtf8(std::string_view text)
{
    return wellFormedPrefix(reinterpret_cast<const unsigned char*>(text.data()), text.size()) == text.size();
}

// A form for reading, not JSON: strings stay unquoted at any depth, so {"a":[1,"x"]} gives {a: [1,
// x]}. It cannot be parsed back reliably; dumpValue is the one for that.
std::string valueTextForm(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "null";
    case Value::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float: {
        double number = value.get<double>();
        // NaN and the infinities are handled first, because JSON has no form for them and the
        // library would write null.
        if (std::isnan(number))
            return "NaN";
        if (std::isinf(number))
            return number > 0 ? "Infinity" : "-Infinity";
        // JSON's shortest round-trip form, which keeps ".0" on whole numbers.
        return Value(number).dump();
    }
    case Value::value_t::string:
        return value.get<std::string>();
    // Bytes appear as decimal numbers: 01 FF gives [1, 255].
    case Value::value_t::binary: {
        std::string out = "[";
        bool first = true;
        for (auto byte : value.get_binary()) {
            out += first ? "" : ", ";
            out += std::to_string(static_cast<unsigned>(byte));
            first = false;
        }
        return out + "]";
    }
    case Value::value_t::array: {
        std::string out = "[";
        bool first = true;
        for (auto& item : value) {
            out += first ? "" : ", ";
            out += valueTextForm(item);
            first = false;
        }
        return out + "]";
    }
    case Value::value_t::object: {
        std::string out = "{";
        bool first = true;
        for (auto& [key, item] : value.items()) {
            out += first ? "" : ", ";
            out += key + ": " + valueTextForm(item);
            first = false;
        }
        return out + "}";
    }
    }
    return "null";
}

namespace {

// A reader of the common shape of documents, tried before the full parser: maps, lists, texts
// without code-point escapes, integers of up to 18 digits, true, false and null, read into the values the
// full parser makes. Anything else (a real, a code-point escape, a malformed or too deep text) gives up, and
// the full parser reads the text again with its own errors.
class PlainJsonReader {
public:
    // Raising a negative limit to 0 matters for open, where the limit is cast to an unsigned type
    // and -1 would become a huge one.
    PlainJsonReader(std::string_view text, int nestingLimit)
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_nestingLimit(std::max(0, nestingLimit))
    {
    }

    // Succeeds only when a single value fills the whole text apart from white space. On false the
    // output may hold a partial value, which the caller must drop.
    bool read(Value& out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        return m_at == m_end;
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // Does not look at what follows the word: "truex" passes here and fails in the caller, which
    // expects a comma, a closing bracket or the end.
    bool literal(std::string_view word)
    {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            return false;
        m_at += word.size();
        return true;
    }

    // depth: the maps and lists open around the value.
    bool value(Value& out, std::size_t depth)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{':
            return map(out, depth);
        case '[':
            return list(out, depth);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = Value(std::move(text));
            return true;
        }
        case 't':
            // The value is set before the word is checked, which is harmless because false
            // abandons the whole read.
            out = Value(true);
            return literal("true");
        case 'f':
            out = Value(false);
            return literal("false");
        case 'n':
            out = Value(nullptr);
            return literal("null");
        default:
            return number(out);
        }
    }

    bool number(Value& out)
    {
        bool negative = m_at < m_end && *m_at == '-';
        const char* digits = m_at + (negative ? 1 : 0);
        const char* at = digits;
        while (at < m_end && *at >= '0' && *at <= '9')
            ++at;
        std::size_t count = static_cast<std::size_t>(at - digits);
        // Eighteen digits reach at most 999999999999999999, below 2^63, so neither the sum nor the
        // negation can overflow. JSON allows no leading zeros: "0" passes and "012" does not.
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return false;
        // Without this test "1.5" would be taken as 1 and fail one step later at the dot.
        if (at < m_end && (*at == '.' || *at == 'e' || *at == 'E'))
            return false;
        std::uint64_t magnitude = 0;
        for (const char* d = digits; d < at; ++d)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        // As the full parser reads them: a number with a minus is signed, one without unsigned.
        if (negative)
            out = Value(-static_cast<std::int64_t>(magnitude));
        else
            out = Value(magnitude);
        m_at = at;
        return true;
    }

    // Whether any of the eight bytes is a quote, a backslash, a control character or not ASCII.
    static bool hasSpecialByte(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        // Subtracting one from each byte sets the top bit of a zero byte, and ~v drops bytes whose
        // top bit was set before. The XOR below turns a quote into zero: 22 ^ 22 is 00, 00 - 01 is
        // FF, and its top bit remains.
        auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        // Bytes below 20 borrow and so gain the top bit. A borrow can also mark the byte above it
        // wrongly, but only next to a byte that is truly marked, so the yes or no for the word is
        // exact.
        std::uint64_t control = (word - ones * 0x20) & ~word & highs;
        return ((word & highs) | control | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) != 0;
    }

    // Starts on the opening quote and ends just past the closing one; map uses it for keys too.
    // The variable run marks the start of characters not yet copied, so plain stretches are
    // appended in one piece.
    bool string(std::string& out)
    {
        ++m_at;
        const char* run = m_at;
        for (;;) {
            // Plain ASCII eight bytes at a time; the byte that ends such a run is looked at alone.
            while (m_end - m_at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, m_at, 8);
                if (hasSpecialByte(word))
                    break;
                m_at += 8;
            }
            if (m_at == m_end)
                return false;
            auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                out.append(run, m_at);
                ++m_at;
                return true;
            }
            // JSON forbids raw control characters inside strings; the full parser will report the
            // error.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                // Copies what stands before the backslash, adds the decoded character and restarts
                // run after the escape: ab\ncd is appended as "ab", a line feed and "cd".
                out.append(run, m_at);
                if (++m_at == m_end)
                    return false;
                switch (*m_at) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default: return false;
                }
                run = ++m_at;
                continue;
            }
            if (c < 0x80) {
                ++m_at;
                continue;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(m_at);
            // The remaining length is passed on, so a character cut off by the end of the text
            // counts as malformed. A good one simply stays in the run.
            std::size_t len = utf8SequenceAt(bytes, static_cast<std::size_t>(m_end - m_at), 0);
            if (!len)
                return false;
            m_at += len;
        }
    }

    // The common start of map and list: checks the depth, makes sure both buffers exist for it,
    // and steps past the bracket to the first member or the closing bracket.
    bool open(std::size_t depth)
    {
        // The top container has depth 0, so a limit of 2 admits depths 0, 1 and 2, the same three
        // levels as ValueBuilder. Giving up here leaves it to that class to throw the nesting
        // error.
        if (depth > static_cast<std::size_t>(m_nestingLimit))
            return false;
        if (m_members.size() <= depth) {
            m_members.resize(depth + 1);
            m_items.resize(depth + 1);
        }
        ++m_at;
        skipSpace();
        return true;
    }

    bool map(Value& out, std::size_t depth)
    {
        if (!open(depth))
            return false;
        // Nested containers gather at depth + 1, and a sibling at this depth has finished before
        // this one starts, so nothing else is using the buffer.
        auto& members = m_members[depth];
        members.clear();
        if (m_at < m_end && *m_at == '}') {
            ++m_at;
        } else {
            for (;;) {
                // Reached again after each comma, so {"a":1,} fails here: a key must follow.
                if (m_at == m_end || *m_at != '"')
                    return false;
                std::string key;
                if (!string(key))
                    return false;
                skipSpace();
                if (m_at == m_end || *m_at != ':')
                    return false;
                ++m_at;
                skipSpace();
                Value member;
                if (!value(member, depth + 1))
                    return false;
                members.emplace_back(std::move(key), std::move(member));
                skipSpace();
                if (m_at < m_end && *m_at == ',') {
                    ++m_at;
                    skipSpace();
                    continue;
                }
                if (m_at < m_end && *m_at == '}') {
                    ++m_at;
                    break;
                }
                return false;
            }
        }
        // Made once at its full size, as the full parser's builder makes it; a repeated key keeps
        // its first place and takes the last value.
        out = Value(Value::value_t::object);
        auto& object = out.get_ref<Value::object_t&>();
        object.reserve(members.size());
        for (auto& member : members) {
            auto found = std::find_if(object.begin(), object.end(), [&](const auto& entry) { return entry.first == member.first; });
            if (found != object.end())
                found->second = std::move(member.second);
            else
                object.Container::emplace_back(std::move(member.first), std::move(member.second));
        }
        // Drops the moved-from members but keeps the capacity for the next map at this depth.
        members.clear();
        return true;
    }

    bool list(Value& out, std::size_t depth)
    {
        if (!open(depth))
            return false;
        auto& items = m_items[depth];
        items.clear();
        if (m_at < m_end && *m_at == ']') {
            ++m_at;
        } else {
            for (;;) {
                Value item;
                // After a comma a value is required: in [1,] the closing bracket goes to number,
                // which finds no digits.
                if (!value(item, depth + 1))
                    return false;
                items.push_back(std::move(item));
                skipSpace();
                if (m_at < m_end && *m_at == ',') {
                    ++m_at;
                    skipSpace();
                    continue;
                }
                if (m_at < m_end && *m_at == ']') {
                    ++m_at;
                    break;
                }
                return false;
            }
        }
        out = Value(Value::value_t::array);
        // Moves the items one by one into a list of their number. Moving the whole vector, as
        // ValueBuilder does with its frame, would give away the buffer meant for reuse.
        out.get_ref<Value::array_t&>().assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        items.clear();
        return true;
    }

    // The cursor and the end point into the caller's text, which is not copied and must outlive
    // the reader.
    const char* m_at;
    const char* m_end;
    int m_nestingLimit;
    // The members and items being gathered at each depth, kept from one map or list to the next; a
    // deque, so that a deeper map or list growing it leaves the outer ones where they are.
    std::deque<std::vector<std::pair<std::string, Value>>> m_members;
    std::deque<std::vector<Value>> m_items;
};

// Whether the text stands in JSON as it is: printable ASCII without a quote or a backslash.
bool isPlainJsonText(const std::string& text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Non-ASCII bytes are refused even when well formed, because their UTF-8 still has to be
        // checked; the full serialiser does that.
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
            return false;
    }
    return true;
}

void appendFullDump(std::string& out, const Value& value)
{
    // The arguments ask for one line, leave non-ASCII characters unescaped, and put U+FFFD in
    // place of malformed UTF-8, where the default handler would throw.
    out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void appendText(std::string& out, const std::string& text)
{
    if (!isPlainJsonText(text)) {
        appendFullDump(out, Value(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// The compact dump of the full serialiser, written directly for maps, lists, plain texts, integers,
// booleans and null; texts that need escaping or replacing, reals and bytes go through it.
void appendCompact(std::string& out, const Value& value)
{
    switch (value.type()) {
    case Value::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& member : value.get_ref<const Value::object_t&>()) {
            if (!first)
                out += ',';
            first = false;
            // Keys take the same path as string values, so a key with a quote is escaped too.
            appendText(out, member.first);
            out += ':';
            appendCompact(out, member.second);
        }
        out += '}';
        return;
    }
    case Value::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const Value::array_t&>()) {
            if (!first)
                out += ',';
            first = false;
            appendCompact(out, item);
        }
        out += ']';
        return;
    }
    case Value::value_t::string:
        appendText(out, value.get_ref<const std::string&>());
        return;
    case Value::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Value::value_t::null:
        out += "null";
        return;
    case Value::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case Value::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    default:
        appendFullDump(out, value);
        return;
    }
}

} // namespace

// Throws FormatError for malformed text and for nesting past the limit. Text outside the quick
// reader's range, such as any document holding a real number, is read twice from the start.
Value parseValue(std::string_view text, int nestingLimit)
{
    {
        // The block frees a half-read value before the second parse begins.
        Value plain;
        if (PlainJsonReader(text, nestingLimit).read(plain))
            return plain;
    }
    ValueBuilder builder(nestingLimit);
    if (!Value::sax_parse(text.begin(), text.end(), &builder))
        throw FormatError(builder.error());
    return builder.take();
}

std::string dumpValue(const Value& value, int indent)
{
    // An indent of 0 still breaks lines, without leading spaces; only a negative one gives the
    // compact form.
    if (indent >= 0)
        return value.dump(indent, ' ', false, Value::error_handler_t::replace);
    std::string out;
    appendCompact(out, value);
    return out;
}

} // namespace cv
