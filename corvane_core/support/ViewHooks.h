#pragma once
// What state kept outside a view (state slots, record watchers) needs of that view: whether it is
// still shown, a way to have it rebuilt in the next frame, the after-frame callback list, and a
// table of data that lives and dies with the view.
//
// The view layer's contexts implement this; tests drive a fake with a hand-pumped frame.

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace cv {

// Per-view data of other layers, one item per type. The view owns it and clears it when it is
// unmounted for good, so whatever the items hold (subscriptions, slot values) ends with the view.
class ViewLocals {
public:
    template<typename T>
    std::shared_ptr<T> find() const
    {
        auto it = m_items.find(std::type_index(typeid(T)));
        return it == m_items.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // The item of type T, made by make() on first use.
    template<typename T, typename Make>
    std::shared_ptr<T> findOrCreate(Make&& make)
    {
        auto key = std::type_index(typeid(T));
        auto it = m_items.find(key);
        if (it != m_items.end())
            return std::static_pointer_cast<T>(it->second);
        std::shared_ptr<T> item = make();
        m_items.emplace(key, item);
        return item;
    }

    // Drops every item; items are destroyed after the table is empty, so an item's destructor
    // may safely look at the table again.
    void clear()
    {
        auto items = std::exchange(m_items, {});
        items.clear();
    }

    bool empty() const { return m_items.empty(); }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_items;
};

class ViewHooks {
public:
    virtual ~ViewHooks() = default;

    // True from mounting until the view is removed from the tree for good.
    virtual bool mounted() const = 0;
    // Asks for a rebuild in the next frame. Never builds inside the call; repeated requests
    // before the frame coalesce into one rebuild.
    virtual void markNeedsBuild() = 0;
    // Runs the callback once, after the current frame (or the next one when no frame is running).
    virtual void afterFrame(std::function<void()> callback) = 0;
    // The view's own data table; cleared when the view is unmounted for good.
    virtual ViewLocals& viewLocals() = 0;
};

} // namespace cv
