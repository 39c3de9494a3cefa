#include "corvane_core/support/Value.h"

#include "corvane_core/support/Errors.h"

#include <algorithm>
#include <cmath>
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
    bool number_float(number_float_t value, const string_t&) { return add(Value(value)); }
    bool string(string_t& value) { return add(Value(std::move(value))); }
    bool binary(binary_t& value) { return add(Value::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& value)
    {
        m_open.back().key = std::move(value);
        return true;
    }
    bool end_object()
    {
        Frame frame = std::move(m_open.back());
        m_open.pop_back();
        Value map(Value::value_t::object);
        auto& members = map.get_ref<Value::object_t&>();
        members.reserve(frame.members.size());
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

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error)
    {
        std::string what = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → the part after the tag.
        auto close = what.find("] ");
        m_error = close == std::string::npos ? what : what.substr(close + 2);
        return false;
    }

    Value take() { return std::move(m_result); }
    const std::string& error() const { return m_error; }

private:
    struct Frame {
        bool map = false;
        std::string key;
        std::vector<std::pair<std::string, Value>> members;
        std::vector<Value> items;
    };

    bool open(bool map)
    {
        if (m_open.size() > std::size_t(std::max(0, m_nestingLimit)))
            throw FormatError("JSON nesting deeper than " + std::to_string(m_nestingLimit));
        m_open.push_back(Frame { .map = map });
        return true;
    }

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
    std::vector<Frame> m_open;
    Value m_result;
    std::string m_error;
};

} // namespace

Value parseValue(std::string_view text, int nestingLimit)
{
    ValueBuilder builder(nestingLimit);
    if (!Value::sax_parse(text.begin(), text.end(), &builder))
        throw FormatError(builder.error());
    return builder.take();
}

void compactValue(Value& value)
{
    if (value.is_object()) {
        auto& members = value.get_ref<Value::object_t&>();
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

std::string dumpValue(const Value& value, int indent)
{
    return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

namespace {

bool numbersEqual(const Value& a, const Value& b)
{
    if (a.is_number_float() || b.is_number_float())
        return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned())
        return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == static_cast<std::uint64_t>(b.get<std::int64_t>());
    if (b.is_number_unsigned())
        return a.get<std::int64_t>() >= 0 && b.get<std::uint64_t>() == static_cast<std::uint64_t>(a.get<std::int64_t>());
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

} // namespace

bool deepEquals(const Value& a, const Value& b)
{
    if (a.is_number() && b.is_number())
        return numbersEqual(a, b);
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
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
    return a == b;
}

const Value* findMember(const Value& map, std::string_view key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

const Value* findNonNullMember(const Value& map, std::string_view key)
{
    const Value* value = findMember(map, key);
    return value && !value->is_null() ? value : nullptr;
}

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
    if (len == 0 || i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string sanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        if (std::size_t len = utf8SequenceAt(s, n, i)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool isUtf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = utf8SequenceAt(s, text.size(), i);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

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
        if (std::isnan(number))
            return "NaN";
        if (std::isinf(number))
            return number > 0 ? "Infinity" : "-Infinity";
        // JSON's shortest round-trip form, which keeps ".0" on whole numbers.
        return Value(number).dump();
    }
    case Value::value_t::string:
        return value.get<std::string>();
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

} // namespace cv
