/*
 * Runs a child process through GIO and presents its input, output lines and exit as tasks. start
 * spawns the child, wraps the requested pipes and begins waiting for the exit at once. Input goes
 * through a queue that runs one operation at a time, and each output stream allows one pending
 * line read. Every asynchronous call owns a small heap object that its callback frees; those for
 * input and output also share ownership of their queue or stream, so they can finish after the
 * ChildProcess is gone. The callbacks need a running GLib main loop.
 */
#include "corvane_core/support/ChildProcess.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Firewall.h"

#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace cv {

namespace {

// Takes over the error and frees it, so the message is copied first. A null error gives the
// fallback.
std::string takeErrorMessage(GError* error, const char* fallback)
{
    std::string message = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return message;
}

// Writing to a child that has closed its input raises SIGPIPE, which by default ends this whole
// process. Ignored, it turns into an ordinary write error that fails the task. A handler the
// application has already installed is left in place.
void ignoreSigpipeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

// One readable output stream, shared with its pending read so that a read can finish after the
// ChildProcess is gone.
struct LineStream {
    GDataInputStream* stream = nullptr;
    GCancellable* cancellable = nullptr;
    // Completed when a read meets the end of the output or fails; finished waits for it.
    cv::Completer<void> end;
    bool pending = false;
    bool ended = false;

    LineStream(GInputStream* base, GCancellable* cancel)
    {
        // Without a pipe the stream counts as ended from the start, so reads give none and
        // finished does not wait for it.
        if (!base) {
            ended = true;
            end.complete();
            return;
        }
        stream = g_data_input_stream_new(base);
        // LF, CR and CR LF all end a line.
        g_data_input_stream_set_newline_type(stream, G_DATA_STREAM_NEWLINE_TYPE_ANY);
        cancellable = G_CANCELLABLE(g_object_ref(cancel));
    }
    ~LineStream()
    {
        if (stream)
            g_object_unref(stream);
        if (cancellable)
            g_object_unref(cancellable);
    }
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;
};

struct LineRead {
    std::shared_ptr<LineStream> source;
    cv::Completer<std::optional<std::string>> result;
};

void onLineRead(GObject* object, GAsyncResult* asyncResult, gpointer data)
{
    // Takes back the object that readLineFrom released to GIO, so it is freed on each way out.
    std::unique_ptr<LineRead> op(static_cast<LineRead*>(data));
    cv::guardCallback([&] {
        gsize length = 0;
        GError* error = nullptr;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(object), asyncResult, &length, &error);
        // Cleared before the result is completed, so that whoever receives the line can ask for
        // the next one straight away.
        op->source->pending = false;
        if (line) {
            // Built with the length, so a zero byte inside the line does not cut it short.
            std::string text(line, length);
            g_free(line);
            op->result.complete(std::optional<std::string>(std::move(text)));
            return;
        }
        // A failed or cancelled read ends the stream just as the end of the output does: the
        // reader gets none and the error is not passed on.
        if (error)
            g_error_free(error);
        op->source->ended = true;
        op->result.complete(std::optional<std::string>());
        op->source->end.complete();
    });
}

cv::Task<std::optional<std::string>> noLine() { co_return std::nullopt; }

cv::Task<std::optional<std::string>> readLineFrom(const std::shared_ptr<LineStream>& source)
{
    if (source->ended)
        return noLine();
    // This is not a coroutine, so the error is thrown at the call itself and not through the task.
    if (source->pending)
        throw cv::StateError("A line read is already pending on this stream");
    source->pending = true;
    // onLineRead owns this object from here on. Its share of the source keeps the stream alive
    // until the read has finished.
    auto* op = new LineRead { source, {} };
    auto task = op->result.task();
    g_data_input_stream_read_line_async(source->stream, G_PRIORITY_DEFAULT, source->cancellable, &onLineRead, op);
    return task;
}

// Standard input: writes and the close run one after the other in the order they were queued.
struct StdinQueue {
    struct Item {
        std::string bytes;
        bool close = false;
        cv::Completer<void> done;
    };

    GOutputStream* stream = nullptr;
    GCancellable* cancellable = nullptr;
    std::deque<Item> items;
    bool busy = false;
    // Set when the close is queued, not when it is done, so later writes are refused while earlier
    // ones are still running.
    bool closeQueued = false;

    // Takes its own references, so an operation still under way can outlive the ChildProcess.
    StdinQueue(GOutputStream* pipe, GCancellable* cancel)
        : stream(G_OUTPUT_STREAM(g_object_ref(pipe)))
        , cancellable(G_CANCELLABLE(g_object_ref(cancel)))
    {
        // On a blocking pipe GIO's asynchronous write blocks the loop until the child has read
        // everything; non-blocking, it waits for room on the loop instead.
        if (G_IS_UNIX_OUTPUT_STREAM(pipe))
            g_unix_set_fd_nonblocking(g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(pipe)), TRUE, nullptr);
    }
    ~StdinQueue()
    {
        g_object_unref(stream);
        g_object_unref(cancellable);
    }
    StdinQueue(const StdinQueue&) = delete;
    StdinQueue& operator=(const StdinQueue&) = delete;
};

struct StdinOp {
    std::shared_ptr<StdinQueue> queue;
    StdinQueue::Item item;
};

void pumpStdin(const std::shared_ptr<StdinQueue>& queue);

// Frees the queue before completing the item, then starts the next one. A failed write fails only
// its own task; the items behind it are still tried. If completing the task leads to another write
// at once, that call starts the front item itself, and the pump below then finds the queue busy
// and returns, so the order holds.
void finishStdinOp(std::unique_ptr<StdinOp> op, GError* error)
{
    op->queue->busy = false;
    if (error)
        op->item.done.completeError(std::make_exception_ptr(cv::StateError(takeErrorMessage(error, "Write failed"))));
    else
        op->item.done.complete();
    pumpStdin(op->queue);
}

void onStdinWritten(GObject* object, GAsyncResult* asyncResult, gpointer data)
{
    std::unique_ptr<StdinOp> op(static_cast<StdinOp*>(data));
    cv::guardCallback([&] {
        GError* error = nullptr;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(object), asyncResult, nullptr, &error);
        finishStdinOp(std::move(op), error);
    });
}

void onStdinClosed(GObject* object, GAsyncResult* asyncResult, gpointer data)
{
    std::unique_ptr<StdinOp> op(static_cast<StdinOp*>(data));
    cv::guardCallback([&] {
        GError* error = nullptr;
        g_output_stream_close_finish(G_OUTPUT_STREAM(object), asyncResult, &error);
        finishStdinOp(std::move(op), error);
    });
}

// Starts the front item unless one is running. Both queueing an item and finishing one call this,
// so the queue keeps moving without a loop of its own.
void pumpStdin(const std::shared_ptr<StdinQueue>& queue)
{
    if (queue->busy || queue->items.empty())
        return;
    queue->busy = true;
    // The item moves into the operation because GIO does not copy the bytes it writes: they must
    // stay in place until the callback.
    auto* op = new StdinOp { queue, std::move(queue->items.front()) };
    queue->items.pop_front();
    if (op->item.close) {
        // The close waits its turn like a write, so text queued before it reaches the pipe first.
        g_output_stream_close_async(queue->stream, G_PRIORITY_DEFAULT, queue->cancellable, &onStdinClosed, op);
    } else {
        g_output_stream_write_all_async(queue->stream, op->item.bytes.data(), op->item.bytes.size(), G_PRIORITY_DEFAULT,
            queue->cancellable, &onStdinWritten, op);
    }
}

// Delivers an error through the task, so callers of writeStdin and closeStdin meet a closed input
// in the same way as a failed write.
cv::Task<void> failedWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

struct ExitWait {
    cv::Completer<int> status;
};

void onExited(GObject* object, GAsyncResult* asyncResult, gpointer data)
{
    std::unique_ptr<ExitWait> op(static_cast<ExitWait*>(data));
    cv::guardCallback([&] {
        auto* subprocess = G_SUBPROCESS(object);
        GError* error = nullptr;
        if (!g_subprocess_wait_finish(subprocess, asyncResult, &error)) {
            op->status.completeError(std::make_exception_ptr(cv::StateError(takeErrorMessage(error, "Wait failed"))));
            return;
        }
        // Follows the shell's convention: a child ended by signal 9 gives 137. The plain exit
        // status is defined only for a child that exited by itself, so the signal is checked
        // first.
        if (g_subprocess_get_if_signaled(subprocess))
            op->status.complete(128 + g_subprocess_get_term_sig(subprocess));
        else
            op->status.complete(g_subprocess_get_exit_status(subprocess));
    });
}

// Waits through weak awaiters only, so an abandoned wait does not keep the completers alive.
cv::Task<int> awaitFinished(cv::Completer<int>::Awaiter exit, cv::Completer<void>::Awaiter stdoutEnd, cv::Completer<void>::Awaiter stderrEnd)
{
    // The exit alone is not enough: lines may still be unread in the pipes, and a process started
    // by the child can hold them open for longer. The three may complete in any order.
    int status = co_await exit;
    co_await stdoutEnd;
    co_await stderrEnd;
    co_return status;
}

} // namespace

struct ChildProcess::Impl {
    GSubprocess* subprocess = nullptr;
    // Shared by the input queue and both line streams, so one cancel reaches them all.
    GCancellable* cancellable = g_cancellable_new();
    std::shared_ptr<StdinQueue> stdinQueue;
    std::shared_ptr<LineStream> stdoutLines;
    std::shared_ptr<LineStream> stderrLines;
    cv::Completer<int> exit;

    ~Impl()
    {
        // Cancels pending reads and writes, which then complete through their callbacks. The child
        // itself is not signalled and keeps running.
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (subprocess)
            g_object_unref(subprocess);
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }

ChildProcess::~ChildProcess() = default;

std::shared_ptr<ChildProcess> ChildProcess::start(ChildProcessOptions options)
{
    if (options.argv.empty())
        throw cv::ArgumentError("No program to run", "argv");
    ignoreSigpipeOnce();

    // With no flags the child reads from the null device and shares this process's output and
    // error streams, which is what remains for a mode that is neither pipe nor silence.
    int flags = G_SUBPROCESS_FLAGS_NONE;
    if (options.stdinPipe)
        flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
    if (options.stdoutMode == ChildOutput::pipe)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    else if (options.stdoutMode == ChildOutput::silence)
        flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
    if (options.stderrMode == ChildOutput::pipe)
        flags |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
    else if (options.stderrMode == ChildOutput::silence)
        flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags));
    // TRUE replaces an inherited variable of the same name; the rest of the environment is passed
    // on.
    for (auto& [name, value] : options.extraEnvironment)
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    // Holds pointers into options.argv, which outlives the spawn. The list must end with a null
    // pointer.
    std::vector<const char*> argv;
    for (auto& argument : options.argv)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* subprocess = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!subprocess)
        throw cv::StateError(takeErrorMessage(error, "Cannot start the process"));

    // GLib forgets the identifier once it has reaped the child, which can be at once.
    const char* identifier = g_subprocess_get_identifier(subprocess);
    // 0 means that the identifier was already gone.
    int pid = identifier ? std::atoi(identifier) : 0;

    auto impl = std::make_unique<Impl>();
    // Impl takes over the reference that the spawn returned and releases it in its destructor.
    impl->subprocess = subprocess;
    if (options.stdinPipe)
        impl->stdinQueue = std::make_shared<StdinQueue>(g_subprocess_get_stdin_pipe(subprocess), impl->cancellable);
    // The getter gives null for an output that is not piped, which makes a stream that has already
    // ended.
    impl->stdoutLines = std::make_shared<LineStream>(g_subprocess_get_stdout_pipe(subprocess), impl->cancellable);
    impl->stderrLines = std::make_shared<LineStream>(g_subprocess_get_stderr_pipe(subprocess), impl->cancellable);
    auto* wait = new ExitWait { impl->exit };
    // Started without the cancellable, so destroying the ChildProcess does not cut the wait short.
    // onExited completes the exit through the completer held here.
    g_subprocess_wait_async(subprocess, nullptr, &onExited, wait);

    std::shared_ptr<ChildProcess> child(new ChildProcess(std::move(impl)));
    child->m_pid = pid;
    return child;
}

cv::Task<void> ChildProcess::writeStdin(std::string bytes)
{
    auto& queue = m_impl->stdinQueue;
    // The queue exists only if stdinPipe was set, so without it each write fails in this way.
    if (!queue || queue->closeQueued)
        return failedWith(std::make_exception_ptr(cv::StateError("Standard input is closed")));
    StdinQueue::Item item { std::move(bytes), false, {} };
    // The task is taken before the item moves into the queue, since the pump may pass it on to GIO
    // at once.
    auto task = item.done.task();
    queue->items.push_back(std::move(item));
    pumpStdin(queue);
    return task;
}

cv::Task<void> ChildProcess::closeStdin()
{
    auto& queue = m_impl->stdinQueue;
    if (!queue || queue->closeQueued)
        return failedWith(std::make_exception_ptr(cv::StateError("Standard input is closed")));
    // Set before pumping, so a second close or a later write fails even while this close waits
    // behind earlier writes.
    queue->closeQueued = true;
    StdinQueue::Item item { {}, true, {} };
    auto task = item.done.task();
    queue->items.push_back(std::move(item));
    pumpStdin(queue);
    return task;
}

cv::Task<std::optional<std::string>> ChildProcess::readStdoutLine() { return readLineFrom(m_impl->stdoutLines); }

cv::Task<std::optional<std::string>> ChildProcess::readStderrLine() { return readLineFrom(m_impl->stderrLines); }

cv::Task<int> ChildProcess::exitStatus() const { return m_impl->exit.task(); }

// Turns true when the main loop has run onExited, which can be a little after the child has really
// ended.
bool ChildProcess::hasExited() const { return m_impl->exit.isCompleted(); }

cv::Task<int> ChildProcess::finished() const
{
    // A piped output ends only when someone reads it, so the caller must read each piped stream
    // until it gives none, or this task does not complete.
    return awaitFinished(m_impl->exit.wait(), m_impl->stdoutLines->end.wait(), m_impl->stderrLines->end.wait());
}

void ChildProcess::sendSignal(int signal)
{
    // A signal for a child known to have exited is dropped without an error.
    if (!hasExited())
        g_subprocess_send_signal(m_impl->subprocess, signal);
}

} // namespace cv
