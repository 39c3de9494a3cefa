/*
 * Implements key identity, text forms and hashing. Copies of a GlobalKey share one Impl, whose
 * element pointer answers the context and state lookups and is null when there is no element to
 * answer with.
 */
#include "corvane_ui/kit/core/ViewKey.h"

#include "corvane_ui/kit/core/Element.h"

namespace cv::ui {

GlobalKey::GlobalKey(std::string debugLabel) : m_impl(std::make_shared<Impl>())
{
    m_impl->debugLabel = std::move(debugLabel);
}

const std::string& GlobalKey::debugLabel() const
{
    return m_impl->debugLabel;
}

ViewContext* GlobalKey::currentContext() const
{
    return m_impl->element;
}

ViewStateBase* GlobalKey::currentStateBase() const
{
    return m_impl->element ? m_impl->element->stateBase() : nullptr;
}

std::string ViewKey::text() const
{
    if (auto* t = std::get_if<std::string>(&value))
        return *t;
    if (auto* n = std::get_if<std::int64_t>(&value))
        return std::to_string(*n);
    return std::get<GlobalKey>(value).debugLabel();
}

std::optional<std::string> ViewKey::identifier() const
{
    // A debug label need not be unique, so it is not offered as an id.
    if (globalKey())
        return std::nullopt;
    return text();
}

std::size_t ViewKeyHash::operator()(const ViewKey& key) const
{
    if (auto* t = std::get_if<std::string>(&key.value))
        return std::hash<std::string>()(*t);
    // Equal keys must hash alike, but not the reverse: 5 and "5" are different keys whatever their
    // hashes.
    if (auto* n = std::get_if<std::int64_t>(&key.value))
        return std::hash<std::int64_t>()(*n) ^ 0x9e3779b97f4a7c15ull;
    return std::get<GlobalKey>(key.value).hash();
}

} // namespace cv::ui
