#pragma once
// Items of editable lists with keys from one process-wide counter. A key is the item's identity
// for the life of an editor state: editing an item keeps its key, so a view bound to the key (a
// text field with its caret) survives edits and removals of other items.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrine {

// The next key of the process (starts at 1, only grows).
std::int64_t nextKeyedItemKey();

template<typename T>
struct KeyedItem {
    std::int64_t key = 0;
    T value {};

    // A new item with a fresh key.
    static KeyedItem make(T value) { return KeyedItem { nextKeyedItemKey(), std::move(value) }; }
    // The same item (same key) with another value.
    KeyedItem withValue(T newValue) const { return KeyedItem { key, std::move(newValue) }; }

    bool operator==(const KeyedItem&) const = default;
};

// The values as items with fresh keys, in order.
template<typename T>
std::vector<KeyedItem<T>> keyedItems(const std::vector<T>& values)
{
    std::vector<KeyedItem<T>> items;
    items.reserve(values.size());
    for (const auto& value : values)
        items.push_back(KeyedItem<T>::make(value));
    return items;
}

inline std::vector<KeyedItem<std::string>> keyedItems(const std::vector<std::string>& texts)
{
    return keyedItems<std::string>(texts);
}

// The values of the items, in order.
template<typename T>
std::vector<T> itemValues(const std::vector<KeyedItem<T>>& items)
{
    std::vector<T> values;
    values.reserve(items.size());
    for (const auto& item : items)
        values.push_back(item.value);
    return values;
}

} // namespace kestrine
