/*
 * Drives negotiateHttpProtocol through a scripted sender and checks which protocols are tried, in
 * what order, and how failures add up to a CVHttpProtocolExhausted. Each send takes the next
 * scripted outcome and logs the chain it was handed, so a test can read back the attempts. Tasks
 * make progress when the virtual scheduler runs, so settled() and exhaustion() drain it before
 * they read a result. The first two tests need no scheduler: they pin the text forms that the
 * later ones compare.
 */
#include "corvane_core/transport/Http.h"

#include <gtest/gtest.h>

using namespace cv;

namespace {

// A sender that records the chains it was given and answers from a list of outcomes in turn.
struct FakeSender {
    // Holds a response or a failure. throwAtCall picks where the failure surfaces: true throws out
    // of the sender call itself, false throws from the task it returned, once awaited.
    struct Outcome {
        std::optional<CVHttpResponse> response;
        std::exception_ptr failure;
        bool throwAtCall = false;
    };
    std::vector<Outcome> outcomes;
    // Shared with the lambda from sender(), so its entries stay visible here after the sender was
    // handed over.
    std::shared_ptr<std::vector<CVHttpProtocolChain>> seen = std::make_shared<std::vector<CVHttpProtocolChain>>();

    // Takes the outcome by value so that it lives in the coroutine's own frame across the yield.
    // Yielding first makes the outcome arrive after a suspension, not during the call.
    static Task<CVHttpResponse> deliver(Outcome outcome)
    {
        co_await yieldOnce();
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        co_return *outcome.response;
    }

    CVHttpSender sender()
    {
        // Copies of the returned sender share one list, so each outcome is used once whichever
        // copy is called.
        auto remaining = std::make_shared<std::vector<Outcome>>(outcomes);
        auto log = seen;
        return [remaining, log](CVHttpRequest request) -> Task<CVHttpResponse> {
            log->push_back(request.chain);
            // A test must list an outcome for every send it causes, since front() needs a
            // non-empty list.
            Outcome next = remaining->front();
            remaining->erase(remaining->begin());
            // The lambda is no coroutine, so this throw leaves before a task exists.
            if (next.throwAtCall)
                std::rethrow_exception(next.failure);
            return deliver(next);
        };
    }
};

FakeSender::Outcome answer(int status) { return { CVHttpResponse { status, "body", {} }, nullptr }; }
template<typename E>
FakeSender::Outcome failure(E error, bool atCall = false) { return { std::nullopt, std::make_exception_ptr(error), atCall }; }

CVHttpRequest requestWith(std::vector<CVHttpProtocol> chain)
{
    CVHttpRequest request;
    request.url = "http://localhost:3187/api/x";
    request.chain = CVHttpProtocolChain(std::move(chain));
    return request;
}

const std::vector<CVHttpProtocol> kAll { CVHttpProtocol::http3, CVHttpProtocol::http2, CVHttpProtocol::http11 };

template<typename T>
T settled(Task<T>& task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    return task.result();
}

// Returns a copy of the expected error. Another exception type passes through, and a success ends
// in the runtime_error, so either one fails the test.
CVHttpProtocolExhausted exhaustion(Task<CVHttpResponse>& task, VirtualScheduler& loop)
{
    loop.runUntilIdle();
    try {
        task.result();
    } catch (const CVHttpProtocolExhausted& e) {
        return e;
    }
    throw std::runtime_error("no CVHttpProtocolExhausted");
}

} // namespace

TEST(HttpProtocolChain, TextFormsAndNarrowing)
{
    auto chain = CVHttpProtocolChain::standard();
    EXPECT_EQ(chain.text(), "CVHttpProtocolChain(h3 > h2 > http/1.1)");
    EXPECT_EQ(httpProtocolText(CVHttpProtocol::http11), "CVHttpProtocol.http11");
    EXPECT_EQ(chain.supportedOnly(CVHttpTransport::supportedProtocols()).text(), "CVHttpProtocolChain(http/1.1)");
    // Chain order wins over the order of the set.
    EXPECT_EQ(chain.supportedOnly({ CVHttpProtocol::http11, CVHttpProtocol::http3 }).text(), "CVHttpProtocolChain(h3 > http/1.1)");
    EXPECT_TRUE(chain.supportedOnly({}).isEmpty());
    EXPECT_EQ(CVHttpProtocolChain().text(), "CVHttpProtocolChain()");
}

TEST(HttpProtocolChain, FailureTextForms)
{
    CVHttpNegotiationFailure textual(CVHttpProtocol::http2, "libcurl cannot speak h2", false);
    EXPECT_EQ(textual.text(), "CVHttpNegotiationFailure(h2, retryable: false, cause: libcurl cannot speak h2)");
    // An exception as cause is shown through its error text, so FormatError("bad") reads "Format
    // error: bad".
    CVHttpNegotiationFailure wrapped(CVHttpProtocol::http11, std::make_exception_ptr(FormatError("bad")), true);
    EXPECT_EQ(wrapped.text(), "CVHttpNegotiationFailure(http/1.1, retryable: true, cause: Format error: bad)");
    CVHttpProtocolExhausted exhausted("http://h/api/x", { textual, wrapped });
    EXPECT_EQ(exhausted.text(), "CVHttpProtocolExhausted: no protocol succeeded for http://h/api/x\n"
                                "  h2: libcurl cannot speak h2\n"
                                "  http/1.1: Format error: bad");
    EXPECT_EQ(errorText(exhausted), exhausted.text());
}

TEST(HttpNegotiation, NothingSpeakableFailsBeforeSending)
{
    ScopedVirtualScheduler loop;
    struct Case {
        std::vector<CVHttpProtocol> chain;
        std::vector<CVHttpProtocol> supported;
        std::string lines;
    };
    // The second chain lacks http/1.1, the one protocol the transport supports, so narrowing
    // leaves nothing to send.
    std::vector<Case> cases {
        { kAll, {}, "\n  h3: libcurl cannot speak h3\n  h2: libcurl cannot speak h2\n  http/1.1: libcurl cannot speak http/1.1" },
        { { CVHttpProtocol::http3, CVHttpProtocol::http2 }, CVHttpTransport::supportedProtocols(),
            "\n  h3: libcurl cannot speak h3\n  h2: libcurl cannot speak h2" },
    };
    for (const auto& c : cases) {
        FakeSender fake;
        auto task = negotiateHttpProtocol(requestWith(c.chain), fake.sender(), c.supported);
        auto e = exhaustion(task, *loop);
        EXPECT_EQ(e.text(), "CVHttpProtocolExhausted: no protocol succeeded for http://localhost:3187/api/x" + c.lines);
        for (const auto& f : e.failures())
            EXPECT_FALSE(f.retryable());
        EXPECT_TRUE(fake.seen->empty());
    }
}

TEST(HttpNegotiation, AnErrorStatusIsAnAnswerOnTheOnlySpeakableProtocol)
{
    ScopedVirtualScheduler loop;
    FakeSender fake { { answer(500) } };
    // The supported list is left at its default, which drops h3 and h2, so one outcome is enough.
    auto task = negotiateHttpProtocol(requestWith(kAll), fake.sender());
    EXPECT_EQ(settled(task, *loop).status, 500);
    ASSERT_EQ(fake.seen->size(), 1u);
    EXPECT_EQ(fake.seen->front().text(), "CVHttpProtocolChain(http/1.1)");
}

TEST(HttpNegotiation, OtherErrorsAreRetriedAndANonRetryableFailureStops)
{
    ScopedVirtualScheduler loop;
    {
        // h3 fails with a plain error (wrapped, retryable), h2 throws at the call, http/1.1 answers.
        FakeSender fake { { failure(StateError("reset")), failure(FormatError("odd"), true), answer(204) } };
        // Passing kAll as supported lets the fake be asked for h3 and h2 too.
        auto task = negotiateHttpProtocol(requestWith(kAll), fake.sender(), kAll);
        EXPECT_EQ(settled(task, *loop).status, 204);
        EXPECT_EQ(fake.seen->size(), 3u);
    }
    {
        // The third outcome is never taken: h2 fails as not retryable, so http/1.1 is not tried
        // and has no line in the text.
        FakeSender fake { { failure(StateError("reset")), failure(CVHttpNegotiationFailure(CVHttpProtocol::http2, "refused", false)),
            answer(200) } };
        auto task = negotiateHttpProtocol(requestWith(kAll), fake.sender(), kAll);
        auto e = exhaustion(task, *loop);
        EXPECT_EQ(fake.seen->size(), 2u);
        ASSERT_EQ(e.failures().size(), 2u);
        EXPECT_TRUE(e.failures()[0].retryable());
        EXPECT_EQ(e.failures()[0].causeText(), "Bad state: reset");
        EXPECT_NE(e.failures()[0].causeError(), nullptr);
        EXPECT_FALSE(e.failures()[1].retryable());
        EXPECT_EQ(e.text(), "CVHttpProtocolExhausted: no protocol succeeded for http://localhost:3187/api/x\n"
                            "  h3: Bad state: reset\n  h2: refused");
    }
    {
        // A retryable negotiation failure is kept as it is and the next protocol is tried.
        FakeSender fake { { failure(CVHttpNegotiationFailure(CVHttpProtocol::http3, "alpn", true)), failure(StateError("a")),
            failure(StateError("b")) } };
        auto task = negotiateHttpProtocol(requestWith(kAll), fake.sender(), kAll);
        auto e = exhaustion(task, *loop);
        // The h3 line shows the bare cause "alpn"; a second wrapping would have put the whole
        // CVHttpNegotiationFailure text there.
        EXPECT_EQ(e.text(), "CVHttpProtocolExhausted: no protocol succeeded for http://localhost:3187/api/x\n"
                            "  h3: alpn\n  h2: Bad state: a\n  http/1.1: Bad state: b");
    }
}
