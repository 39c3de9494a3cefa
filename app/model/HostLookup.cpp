/*
 * Resolves a host name to address texts under a time limit. resolveHostAddresses picks the
 * installed look-up, or lookupHostAddresses when none is set, and awaits it through a timeout. On
 * failure it cancels the LookupCancellation it shared with the look-up. The system look-up hands a
 * PendingLookup to GIO, and lookupFinished turns the answer into the task's result and frees it.
 */
#include "app/model/HostLookup.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <gio/gio.h>

#include <exception>

namespace kestrine {

namespace {

HostLookup& installedLookup()
{
    static HostLookup lookup;
    return lookup;
}

struct PendingLookup {
    cv::Completer<std::vector<std::string>> completer;
    GCancellable* cancellable = nullptr;
    ~PendingLookup() { g_object_unref(cancellable); }
};

void lookupFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the ownership given up in lookupHostAddresses. GIO calls back after a cancel too,
    // so the record is freed on that path as well.
    std::unique_ptr<PendingLookup> pending(static_cast<PendingLookup*>(data));
    cv::guardCallback([&] {
        GError* error = nullptr;
        GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
        if (error) {
            std::string message = error->message;
            g_error_free(error);
            pending->completer.completeError(std::make_exception_ptr(cv::Error("HostLookupError", message)));
            return;
        }
        std::vector<std::string> texts;
        for (GList* item = addresses; item; item = item->next) {
            gchar* text = g_inet_address_to_string(G_INET_ADDRESS(item->data));
            texts.emplace_back(text);
            g_free(text);
        }
        g_resolver_free_addresses(addresses);
        pending->completer.complete(std::move(texts));
    });
}

// 5000 ms gives "5 s", 1500 ms gives "1500 ms"; fractions of a millisecond are cut off.
std::string secondsText(cv::Duration limit)
{
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (milliseconds % 1000 == 0)
        return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}

} // namespace

void LookupCancellation::cancel()
{
    if (m_cancelled)
        return;
    // Set before the callbacks run, so a nested cancel returns at once and a callback registered
    // meanwhile runs directly instead of growing the list being walked.
    m_cancelled = true;
    for (auto& callback : std::exchange(m_callbacks, {}))
        callback();
}

void LookupCancellation::onCancel(std::function<void()> callback)
{
    if (m_cancelled)
        callback();
    else
        m_callbacks.push_back(std::move(callback));
}

cv::Task<std::vector<std::string>> lookupHostAddresses(std::string host, std::shared_ptr<LookupCancellation> cancellation)
{
    auto* pending = new PendingLookup;
    pending->cancellable = g_cancellable_new();
    auto completer = pending->completer;
    if (cancellation) {
        // A second reference, because PendingLookup drops its own in lookupFinished while the
        // cancel callback may still run later.
        GCancellable* cancellable = G_CANCELLABLE(g_object_ref(pending->cancellable));
        // The reference is dropped when the callback is: after a cancel, or with the cancellation.
        std::shared_ptr<GCancellable> held(cancellable, [](GCancellable* c) { g_object_unref(c); });
        cancellation->onCancel([held] { g_cancellable_cancel(held.get()); });
    }
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, host.c_str(), pending->cancellable, lookupFinished, pending);
    // The running operation keeps its own reference to the resolver.
    g_object_unref(resolver);
    return completer.task();
}

void setHostLookup(HostLookup lookup)
{
    installedLookup() = std::move(lookup);
}

cv::Task<std::vector<std::string>> resolveHostAddresses(std::string host, cv::Duration limit)
{
    auto cancellation = std::make_shared<LookupCancellation>();
    const HostLookup& installed = installedLookup();
    cv::Task<std::vector<std::string>> lookup = installed ? installed(host, cancellation) : lookupHostAddresses(host, cancellation);
    cv::Task<std::vector<std::string>> bounded = cv::withTimeout(std::move(lookup), limit, "No answer for " + host + " within " + secondsText(limit));
    std::vector<std::string> addresses;
    std::exception_ptr failure;
    try {
        addresses = co_await bounded;
    } catch (...) {
        // Any failure, not just the timeout, is kept here so that the look-up is cancelled before
        // the caller sees the error.
        failure = std::current_exception();
    }
    if (failure) {
        cancellation->cancel();
        std::rethrow_exception(failure);
    }
    co_return addresses;
}

} // namespace kestrine
