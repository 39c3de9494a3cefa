/*
 * Gives tests a private home directory, a scheduler they drive themselves and a sender that stays
 * off the network. A test queues answers on the fake sender, passes its sender to a client, drives
 * each call through await and then inspects the requests, token changes and log records. Senders
 * share their script and record with the object that made them, so answers can still be queued
 * after the client exists.
 */
#pragma once
// Shared fixtures of the session client and token store tests: a temporary home with the key-file
// store, a recording fake sender, the token-change calls and captured log records.

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/logging/LoggingTestSupport.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/client/SessionClient.h"
#include "corvane_ui/auth/client/SessionTokenStore.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cv::testing {

// Records every request and answers from a script (200 {} when the script is empty).
class FakeSender {
public:
    struct Sent {
        std::string method;
        std::string url;
        CVHttpHeaders headers;
        std::string body;

        std::optional<std::string> header(const std::string& name) const
        {
            // Names are compared exactly, case included, and the first match wins.
            for (auto& [n, v] : headers)
                if (n == name)
                    return v;
            return std::nullopt;
        }
        Value json() const { return body.empty() ? Value() : Value::parse(body); }
    };

    void answer(int status, std::string body) { m_answers->push_back({ status, std::move(body), {} }); }
    void answerJson(int status, const Value& body) { answer(status, body.dump()); }
    const std::vector<Sent>& sent() const { return *m_sent; }
    std::size_t count() const { return m_sent->size(); }

    CVAuthSender sender()
    {
        auto sent = m_sent;
        auto answers = m_answers;
        return [sent, answers](CVHttpRequest request) { return respond(sent, answers, std::move(request)); };
    }

private:
    // A static coroutine with by-value parameters: its frame owns all it uses, so the lambda that
    // started it may be gone before it finishes.
    static Task<CVHttpResponse> respond(std::shared_ptr<std::vector<Sent>> sent, std::shared_ptr<std::deque<CVHttpResponse>> answers,
        CVHttpRequest request)
    {
        sent->push_back({ request.method, request.url, request.headers, std::string(request.body.begin(), request.body.end()) });
        // Answers are used up in order: with a 401 and a 204 queued, the third request gets this
        // default.
        CVHttpResponse response { 200, "{}", {} };
        if (!answers->empty()) {
            response = answers->front();
            answers->pop_front();
        }
        co_return response;
    }

    std::shared_ptr<std::vector<Sent>> m_sent = std::make_shared<std::vector<Sent>>();
    std::shared_ptr<std::deque<CVHttpResponse>> m_answers = std::make_shared<std::deque<CVHttpResponse>>();
};

// A file that is missing or cannot be opened reads as an empty string, not as an error.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Value sessionJson(const std::string& id = "ses_1", const std::string& userId = "usr_1")
{
    return Value { { "id", id }, { "userId", userId }, { "createdAt", "2026-03-05T07:04:00.000Z" }, { "lastSeenAt", "2026-03-05T07:05:00.000Z" } };
}

// A temporary HOME (no USERPROFILE, no session bus: the key-file store), a virtual loop and a
// capture of the log.
class AuthFixture : public ::testing::Test {
protected:
    AuthFixture()
    {
        env.set("HOME", home.path());
        env.unset("USERPROFILE");
        env.unset("DBUS_SESSION_BUS_ADDRESS");
    }

    template<typename T>
    T await(Task<T> task)
    {
        // Nothing outside the virtual loop is waited for, so the task must be able to finish from
        // work already queued there.
        loop->runUntilIdle();
        return task.result();
    }

    std::string tokenPath() const { return home.path() + "/.corvane/sessions/kestrine.token"; }
    std::string keyPath() const { return home.path() + "/.corvane/keys/kestrine.key"; }

    std::shared_ptr<CVSessionClient> makeClient(CVAuthSender send = {})
    {
        // The callback captures the fixture, so the client must not report a token once the
        // fixture is gone.
        return std::make_shared<CVSessionClient>(store, [this](std::optional<std::string> token) { tokenChanges.push_back(token); }, std::move(send));
    }

    std::vector<std::string> messages(CVLogLevel level) const
    {
        std::vector<std::string> out;
        // Matches this level alone, not the more severe ones.
        for (auto& record : captured.sink->records)
            if (record->level == level)
                out.push_back(record->message);
        return out;
    }
    std::string allLogText() const
    {
        std::string out;
        for (auto& record : captured.sink->records)
            out += dumpValue(record->toJson()) + "\n";
        return out;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the store before the log
    // capture, the environment, the home directory and the loop go away.
    ScopedVirtualScheduler loop;
    TemporaryDirectory home { "cv-auth-home" };
    ScopedEnvironment env;
    CapturedRoot captured { CVLogLevel::debug };
    std::shared_ptr<CVSessionTokenStore> store = CVSessionTokenStore::create();
    std::vector<std::optional<std::string>> tokenChanges;
};

} // namespace cv::testing
