#include "BackendTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace backendstandin::testing {
namespace {

// corvane-backend as a child process, its standard output and error on pipes.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        const char* program = std::getenv("CV_BACKEND");
        if (!program)
            throw std::runtime_error("CV_BACKEND names no program (run the tests through ctest)");
        int out[2], err[2];
        // The copies dup2 makes on descriptors 1 and 2 lose the close-on-exec flag and survive
        // execv, while the original pipe ends close by themselves.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // execv wants a null-terminated array of writable pointers. They point into args,
            // which the forked child has its own copy of. If execv fails, the child leaves with
            // 127, so wait() reports that status.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program));
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has given up its write ends by now. If it kept them, reading to end of file
        // would never finish, even after the child had gone.
        m_out = out[0];
        m_err = err[0];
    }
    ~Child()
    {
        // A test that stops early on a failed assertion leaves the child running; it is killed and
        // reaped here so that it does not outlive the test.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    std::string readLine()
    {
        std::string line;
        char c;
        // Reads one byte at a time so that nothing after the newline is taken; the rest stays in
        // the pipe for wait(). End of file also ends the line.
        while (::read(m_out, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    static std::string drain(int fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(got));
        return text;
    }
    void signal(int number) { ::kill(m_pid, number); }
    // The exit status, with everything the child still wrote.
    int wait(std::string* out = nullptr, std::string* err = nullptr)
    {
        // Output is read to its end before waitpid, since a child blocked on a full pipe would
        // never exit. This returns only once the child has closed its output, so a serving child
        // must be signalled first.
        std::string o = drain(m_out), e = drain(m_err);
        if (out)
            *out = o;
        if (err)
            *err = e;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Keeps the destructor from signalling a process id that the system may have given to
        // another process.
        m_reaped = true;
        // Death by signal is reported as 128 plus its number: an unhandled SIGTERM (15) would give
        // 143, not the 0 the first test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
};

TEST_F(BackendTest, TheExecutableServesUntilSigtermAndPrintsNoSecret)
{
    Child child({ "--port", "0", "--control" });
    // Port 0 lets the system choose, so this line is the only way to learn the address. Waiting
    // for it also keeps the first request from arriving before the child listens.
    std::string line = child.readLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on (http://127\.0\.0\.1:(\d+)))"))) << line;
    cv::test::setApiBaseUrlForTesting(match[1]);

    auto signedUp = api("POST", "/auth/sign-up", std::nullopt, Value { { "email", "exe@example.com" }, { "password", kPassword } });
    ASSERT_EQ(signedUp.status, 200);
    std::string token = json(signedUp)["token"];
    EXPECT_EQ(api("GET", "/auth/session", token).status, 200);
    EXPECT_EQ(api("GET", "/auth/session").status, 401);

    child.signal(SIGTERM);
    std::string out, err;
    EXPECT_EQ(child.wait(&out, &err), 0) << err;
    // The listening line was already consumed by readLine, so just the request log is left:
    // method, path and status, one line per request in order.
    EXPECT_EQ(out, "POST /api/auth/sign-up 200\nGET /api/auth/session 200\nGET /api/auth/session 401\n");
    EXPECT_EQ(out.find(token), std::string::npos);
}

TEST_F(BackendTest, TheExecutableRefusesBadOptionsAndATakenPort)
{
    std::string err;
    Child unknown({ "--verbose" });
    EXPECT_EQ(unknown.wait(nullptr, &err), 2);
    EXPECT_NE(err.find("usage: corvane-backend"), std::string::npos) << err;

    Child taken({ "--port", std::to_string(standin.port()) });
    EXPECT_EQ(taken.wait(nullptr, &err), 1);
    EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(standin.port())), std::string::npos) << err;
}

} // namespace
} // namespace backendstandin::testing
