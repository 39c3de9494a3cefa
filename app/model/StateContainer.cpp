/*
 * Keeps one cell per entry, holding its value and its change listeners. Controllers and listeners
 * both reach a cell through cellOf, which makes it on first use, so a listener registered before
 * the first read is attached to the same cell. Disposal closes the cells' broadcasts and drops the
 * cells.
 */
#include "app/model/StateContainer.h"

namespace kestrine {

std::shared_ptr<StateContainer> StateContainer::create()
{
    // The constructor is private, so make_shared cannot reach it; controllerOf needs a shared
    // owner for shared_from_this.
    return std::shared_ptr<StateContainer>(new StateContainer());
}

void StateContainer::checkNotDisposed() const
{
    if (m_disposed)
        throw cv::StateError("The state container was used after it was disposed.");
}

std::shared_ptr<detail::StateCellBase> StateContainer::cellOf(const std::shared_ptr<StateEntryBase>& entry)
{
    checkNotDisposed();
    auto it = m_cells.find(entry);
    if (it != m_cells.end())
        return it->second;
    if (m_cells.size() >= m_sweepAt) {
        // Entries of views that are gone can no longer be reached; drop their values.
        std::erase_if(m_cells, [](const auto& item) { return item.first.expired(); });
        // The next sweep waits until the survivors have doubled, but never below 64: 40 left gives
        // 80, 10 left gives 64.
        m_sweepAt = std::max<std::size_t>(64, m_cells.size() * 2);
    }
    auto cell = entry->makeCell();
    m_cells.emplace(entry, cell);
    return cell;
}

cv::Subscription StateContainer::listen(const std::shared_ptr<StateEntryBase>& entry, std::function<void()> listener)
{
    auto cell = cellOf(entry);
    return cell->changes.listen([listener = std::move(listener)](const std::monostate&) { listener(); });
}

std::size_t StateContainer::listenerCount(const std::shared_ptr<StateEntryBase>& entry) const
{
    // Looks up without creating, so an unused entry counts 0 and stays without a cell.
    auto it = m_cells.find(entry);
    return it == m_cells.end() ? 0 : it->second->changes.listenerCount();
}

void StateContainer::dispose()
{
    m_disposed = true;
    for (auto& [_, cell] : m_cells)
        cell->changes.close();
    m_cells.clear();
}

namespace {

std::shared_ptr<StateContainer>& processContainer()
{
    static std::shared_ptr<StateContainer> container;
    return container;
}

} // namespace

std::shared_ptr<StateContainer> globalStateContainer()
{
    auto& container = processContainer();
    if (!container)
        container = StateContainer::create();
    return container;
}

void setGlobalStateContainerForTesting(std::shared_ptr<StateContainer> container)
{
    processContainer() = std::move(container);
}

} // namespace kestrine
