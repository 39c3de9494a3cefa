#pragma once
// View keys: what tells two views at one place of the tree apart across rebuilds.
//
// A text or integer key is compared by value and becomes the rendered widget's name and accessible
// id. A GlobalKey is compared by identity and also finds the element it is mounted on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace cv::ui {

class ViewContext;
class ViewStateBase;
class Element;

// A key unique in the whole process: copies share one identity. While a view carrying it is
// mounted, the key answers that view's context.
class GlobalKey {
public:
    explicit GlobalKey(std::string debugLabel = {});

    const std::string& debugLabel() const;
    // The mounted context carrying this key, or nullptr.
    ViewContext* currentContext() const;
    // The state of the mounted stateful view carrying this key, when it is a State.
    template<typename State>
    State* currentState() const
    {
        return dynamic_cast<State*>(currentStateBase());
    }

    bool operator==(const GlobalKey& other) const { return m_impl == other.m_impl; }
    std::size_t hash() const { return std::hash<const void*>()(m_impl.get()); }

private:
    friend class Element;
    struct Impl {
        std::string debugLabel;
        Element* element = nullptr;
    };
    ViewStateBase* currentStateBase() const;
    std::shared_ptr<Impl> m_impl;
};

struct ViewKey {
    std::variant<std::string, std::int64_t, GlobalKey> value;

    ViewKey(std::string text) : value(std::move(text)) { }
    ViewKey(const char* text) : value(std::string(text)) { }
    ViewKey(std::int64_t number) : value(number) { }
    ViewKey(int number) : value(static_cast<std::int64_t>(number)) { }
    ViewKey(GlobalKey key) : value(std::move(key)) { }

    bool operator==(const ViewKey&) const = default;

    const GlobalKey* globalKey() const { return std::get_if<GlobalKey>(&value); }
    // The text form: the text itself, the integer in decimal, a global key's debug label.
    std::string text() const;
    // The widget name and accessible id: text and integer keys only.
    std::optional<std::string> identifier() const;
};

struct ViewKeyHash {
    std::size_t operator()(const ViewKey& key) const;
};

} // namespace cv::ui
