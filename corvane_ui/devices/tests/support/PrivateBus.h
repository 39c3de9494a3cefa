/*
 * Starts a dbus-daemon of its own, reads the address it prints and exports that address before
 * anything else connects. The constructor's order matters: the mock started later finds the bus
 * through the exported variable. One client connection, private to the object, watches for the
 * mock's name and carries the synchronous control calls. Asynchronous device methods go through
 * finish() instead, which turns the default main context until they answer.
 */
#pragma once
// A private dbus-daemon standing in for the system bus (DBUS_SYSTEM_BUS_ADDRESS points at it for the
// test's life) and python3-dbusmock services on it, controlled through synchronous calls.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/devices/SystemBus.h"

#include <csignal>
#include <gio/gio.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

namespace cv::testing {

// Runs the default main context until the task is done.
template<typename T>
T finish(Task<T> task)
{
    // Each turn sleeps until a source is ready, so a task that nothing on the default context
    // completes keeps this loop waiting.
    while (!task.isDone())
        g_main_context_iteration(nullptr, TRUE);
    return task.result();
}

// Calls a registered method and runs the main context until it answers.
inline Value callOverBus(const std::string& name, Value argument = Value::object())
{
    return finish(callNativeBinding<Value>(name, std::move(argument)));
}

class PrivateBus {
public:
    PrivateBus()
    {
        // With unix:dir the daemon picks the socket name inside the directory itself, so the
        // address is known only from what it prints.
        std::string listen = "--address=unix:dir=" + m_directory.path();
        // The array points into listen, which must live until the spawn. --nofork keeps the daemon
        // under the pid that stop() later signals and waits for.
        std::vector<const char*> argv { "dbus-daemon", "--session", "--nofork", "--print-address", listen.c_str(), nullptr };
        int out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv.data()), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), endWithUs, nullptr, &m_daemon,
                nullptr, &out, nullptr, &error))
            throw std::runtime_error(std::string("dbus-daemon: ") + error->message);
        char buffer[512];
        std::string line;
        // A read may bring only part of the line, so pieces are gathered until the newline; end of
        // file or an error ends the loop as well.
        while (line.find('\n') == std::string::npos) {
            ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out);
        m_address = line.substr(0, line.find('\n'));
        m_env.set("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        // A connection of its own, not GIO's shared one, so closing it in the destructor touches
        // no other user.
        m_connection = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_connection)
            throw std::runtime_error(std::string("private bus: ") + error->message);
    }
    // The mock and the connection go before the daemon they depend on. The members are destroyed
    // after this body, so the socket directory outlasts the daemon.
    ~PrivateBus()
    {
        stopMock();
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        stop(m_daemon);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return m_address; }

    // Debian's python3 with dbusmock, on the private bus as its system bus; waits until the name is owned.
    void startMock(const std::string& busName, const std::string& templateName)
    {
        std::vector<const char*> argv { "/usr/bin/python3", "-m", "dbusmock", "--system", "-t", templateName.c_str(), nullptr };
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), endWithUs, nullptr,
                &m_mock, &error))
            throw std::runtime_error(std::string("dbusmock: ") + error->message);
        bool owned = false;
        // The handler also runs when the name is already owned, so a mock that was quicker than
        // this watch is not missed.
        guint watch = g_bus_watch_name_on_connection(m_connection, busName.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
            &owned, nullptr);
        bool expired = false;
        // The timer also wakes the blocking iteration below; without it a name that never appears
        // would hold the test forever.
        guint limit = g_timeout_add_seconds(20, [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        }, &expired);
        while (!owned && !expired)
            g_main_context_iteration(nullptr, TRUE);
        // The handler keeps the address of a local, so the watch must end before this method
        // returns.
        g_bus_unwatch_name(watch);
        // An expired timer has removed itself by G_SOURCE_REMOVE; only one still pending may be
        // removed here.
        if (!expired)
            g_source_remove(limit);
        if (!owned)
            throw std::runtime_error("dbusmock did not take " + busName);
    }
    void stopMock()
    {
        stop(m_mock);
        // Zero marks the mock as stopped, so the destructor's second call does nothing.
        m_mock = 0;
    }

    // A synchronous call; a D-Bus error fails the test's step with an exception.
    Value call(const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& member, GVariant* arguments = nullptr)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, destination.c_str(), path.c_str(), interface.c_str(),
            member.c_str(), arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            // The message belongs to the error and is copied before the error is freed.
            std::string text = error->message;
            g_error_free(error);
            throw std::runtime_error(member + ": " + text);
        }
        Value out = variantToValue(reply);
        g_variant_unref(reply);
        return out;
    }

private:
    // The helpers end with the test process, also when it is killed.
    static void endWithUs(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

    static void stop(GPid pid)
    {
        // Zero means never started. It must not reach kill(), where pid 0 addresses the whole
        // process group.
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        g_spawn_close_pid(pid);
    }

    TemporaryDirectory m_directory { "cv-bus" };
    ScopedEnvironment m_env;
    std::string m_address;
    GPid m_daemon = 0;
    GPid m_mock = 0;
    GDBusConnection* m_connection = nullptr;
};

} // namespace cv::testing
