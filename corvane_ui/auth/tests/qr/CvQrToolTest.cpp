/*
 * Runs the cv-qr program named by the CV_QR environment variable as a child process and checks its
 * exit status, its streams and the PNG files it writes. cvQr pipes in the input, sends both output
 * streams to temporary files and hands them back with the status. The grid is compared with what
 * encodeQrCode gives in this process, the pictures with what libzbar reads from them.
 */
#include "QrOracles.h"

#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cv {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs cv-qr with the arguments (already shell-quoted) and the text on standard input.
ToolRun cvQr(const std::string& args, const std::string& input = "")
{
    testing::TemporaryDirectory dir("cv-qr");
    std::string command = std::string("'") + std::getenv("CV_QR") + "' " + args + " > '" + (dir / "out") + "' 2> '" + (dir / "err") + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe)
        return {};
    fwrite(input.data(), 1, input.size(), pipe);
    // pclose ends the child's input and waits for it to exit, so both files are complete before
    // they are read.
    int status = pclose(pipe);
    // A child that did not exit normally, for example one ended by a signal, gives -1, which no
    // test expects.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(dir / "out"), readAll(dir / "err") };
}

TEST(CvQrTool, PrintsTheGridOfStandardInput)
{
    struct Case {
        std::size_t bytes;
        int rows;
    };
    // A symbol has 4 * version + 17 rows: 14 bytes fit version 1 (21), 15 need version 2 (25), 181
    // version 10 (57) and 2331 version 40 (177).
    for (auto c : { Case { 14, 21 }, Case { 15, 25 }, Case { 181, 57 }, Case { 2331, 177 } }) {
        SCOPED_TRACE(c.bytes);
        std::string text(c.bytes, 'q');
        ToolRun run = cvQr("--grid -", text);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected;
        auto code = encodeQrCode(text);
        for (int y = 0; y < code.size(); ++y) {
            for (int x = 0; x < code.size(); ++x)
                expected += code.dark(x, y) ? '#' : '.';
            expected += '\n';
        }
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.rows);
        EXPECT_EQ(run.out, expected);
    }
    // One byte more than version 40 holds.
    ToolRun tooLong = cvQr("--grid -", std::string(2332, 'q'));
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("2332 bytes"), std::string::npos) << tooLong.err;
    EXPECT_TRUE(tooLong.out.empty());
}

TEST(CvQrTool, WritesAPictureLibzbarReads)
{
    testing::TemporaryDirectory dir("cv-qr-png");
    const std::string uri = "otpauth://totp/Corvane%20VPN:a%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Corvane%20VPN";
    ToolRun run = cvQr("'" + uri + "' '" + (dir / "q.png") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir / "q.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    // Four light modules on each side add 8, at 4 pixels each. These 89 bytes take version 6, so
    // (41 + 8) * 4 = 196.
    int side = (encodeQrCode(uri).size() + 8) * 4;
    EXPECT_EQ(cairo_image_surface_get_width(png), side);
    EXPECT_EQ(cairo_image_surface_get_height(png), side);
    EXPECT_EQ(testing::zbarDecode(png), std::vector<std::string> { uri });
    cairo_surface_destroy(png);

    ToolRun sized = cvQr("--size 300 - '" + (dir / "s.png") + "'", "from stdin \xe2\x9c\x93");
    ASSERT_EQ(sized.status, 0) << sized.err;
    png = cairo_image_surface_create_from_png((dir / "s.png").c_str());
    EXPECT_EQ(cairo_image_surface_get_width(png), 300);
    EXPECT_EQ(testing::zbarDecode(png), std::vector<std::string> { "from stdin \xe2\x9c\x93" });
    cairo_surface_destroy(png);

    // Nothing creates the directory "missing", so the write has to fail.
    ToolRun unwritable = cvQr("hello '" + (dir / "missing/q.png") + "'");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write"), std::string::npos) << unwritable.err;
}

} // namespace
} // namespace cv
