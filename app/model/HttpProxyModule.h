#pragma once
// The HTTP proxy module editor: a plain and a secure proxy ("address:port"; an IPv6 address is
// written without brackets, so readers split at the last ":"), a PAC URL and bypass domains.

#include "app/model/FormViews.h"
#include "app/model/KeyedItem.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/ModuleEditorContext.h"

#include "corvane_core/support/Value.h"
#include "corvane_core/support/ViewHooks.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine {

// The part before the last ":" and the port behind it (a signed integer 0..65535); ("", 0) for a
// text without ":" or with any other port.
std::pair<std::string, int> splitHostPort(const std::optional<std::string>& text);
// The port of a text (an optional sign and digits) in 0..65535, else 0.
int parsePort(std::string_view text);
// classifyAddress gives the (trimmed) text a family.
bool isIPAddress(std::string_view text);

// A list's elements as items with fresh keys; non-texts in their JSON text form; none gives none.
std::vector<KeyedItem<std::string>> keyedItems(const cv::Value& list);

struct HttpProxyEditorState {
    std::string address {};
    std::string port {};
    std::string secureAddress {};
    std::string securePort {};
    std::string pacText {};
    std::vector<KeyedItem<std::string>> bypassItems {};

    static HttpProxyEditorState fromValue(const cv::Value& value);
    // "proxy", "secureProxy", "pacURL" and "bypassDomains" in this order.
    ModuleValueChanges toJson() const;

    // The address is filled in and its port is 1..65535.
    bool hasAddress() const;
    bool hasSecureAddress() const;
    // The PAC text parses as an RFC 3986 URI reference (the empty text is no PAC URL).
    bool hasValidPac() const;
};

ModuleEditorCache<HttpProxyEditorState>& httpProxyEditorCache();

// HTTP, HTTPS, PAC and the bypass list.
std::vector<SectionView> httpProxyEditorSections(cv::ViewHooks& context, const ModuleEditorContext& editor);

} // namespace kestrine
