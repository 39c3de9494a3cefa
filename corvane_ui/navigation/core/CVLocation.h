#pragma once
// An in-app location: a path beginning with "/", optionally "?" and a query and "#" and a fragment.
// Immutable; two locations are equal when their texts are.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::ui {

class CVLocation {
public:
    CVLocation() : m_text("/") { }
    explicit CVLocation(std::string text) : m_text(std::move(text)) { }

    const std::string& text() const { return m_text; }
    std::string path() const;
    // The query text after "?" (without the fragment), empty when there is none.
    std::string query() const;
    // The query's pairs, form-decoded ("+" is a space); a repeated key keeps its last value.
    std::map<std::string, std::string> queryParameters() const;

    // The location with the pairs form-encoded and appended after "?" (after "&" when the text
    // already holds a "?"), in the given order (a map's order is its insertion order, so pairs come as a list); no pairs answer the same value.
    CVLocation withQuery(const std::vector<std::pair<std::string, std::string>>& pairs) const;

    bool operator==(const CVLocation&) const = default;

private:
    std::string m_text;
};

// Form encoding: unreserved characters (A-Z a-z 0-9 - . _ ~) kept, a space as "+", every other
// byte of the UTF-8 form as %XX.
std::string formEncode(std::string_view text);
// The reverse: "+" as a space, %XX decoded; an invalid escape is kept as it is.
std::string formDecode(std::string_view text);

} // namespace cv::ui
