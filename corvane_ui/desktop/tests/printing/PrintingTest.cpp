// Printing PNG pages: PDFs checked with pdfinfo and pdftoppm, and the print dialog driven on the test's
// X server without a nested loop.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_core/tests/support/TestFiles.h"
#include "corvane_ui/desktop/BindingTable.h"
#include "corvane_ui/desktop/Dialogs.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace cv {
namespace {

using namespace cv::testing;

// Builds small PNG pages with cairo, sends them through the printing bindings and inspects the
// resulting PDFs with external tools. The Printing fixture runs a call to its end and turns it
// into one comparable text, either the dumped answer or the failure. PrintDialog adds a main
// window and a timer that records how deeply the main loop is nested, so its tests can answer a
// dialog while the call is still pending. Fixtures are set up and torn down in layers: the window
// and timer come after the binding table and go before it.
cairo_status_t appendToBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* bytes = static_cast<Bytes*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG of the size, filled with the grey level, with a black square in its top-left quarter so pages
// can be told apart.
Bytes makePng(int width, int height, double grey = 1.0, bool marked = true)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_paint(cr);
    if (marked) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 0, 0, width / 2.0, height / 2.0);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    Bytes out;
    // The writer hands over the file in pieces and appendToBytes joins them in out, so the surface
    // has to stay alive until this call returns.
    cairo_surface_write_to_png_stream(surface, appendToBytes, &out);
    cairo_surface_destroy(surface);
    return out;
}

// What cairo itself says about bytes that are meant to be a PNG.
int cairoStatusOf(const Bytes& bytes)
{
    // A read position over borrowed bytes: cairo asks for the data piece by piece, and offset
    // remembers how much it has had.
    struct Source {
        const Bytes* bytes;
        std::size_t offset;
    } source { &bytes, 0 };
    auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* s = static_cast<Source*>(closure);
        // offset never passes the size, so the subtraction cannot wrap. A request for more than is
        // left fails as a whole, which makes empty input fail on its first read.
        if (length > s->bytes->size() - s->offset)
            return CAIRO_STATUS_READ_ERROR;
        std::copy_n(s->bytes->data() + s->offset, length, data);
        s->offset += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read, &source);
    // On failure cairo returns a surface in an error state rather than null, so reading the status
    // and destroying it both work for bad input.
    int status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    return status;
}

// Spreads the bytes over three number ranges by index. The PNG signature starts with 137, 80, 78,
// which become 393 (137 + 256), -176 (80 - 256) and 78; the low 8 bits of these are the original
// bytes again.
Value asIntegerList(const Bytes& bytes)
{
    // Values outside 0..255 keep their low 8 bits.
    Value list = Value::array();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        list.push_back(i % 3 == 0 ? static_cast<int>(bytes[i]) + 256 : i % 3 == 1 ? static_cast<int>(bytes[i]) - 256 : static_cast<int>(bytes[i]));
    return list;
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, and the callers compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// Counts page directories in the system's temporary folder by name prefix. Tests compare the count
// before and after a call, so directories that were already there do not matter.
int printPageDirectories()
{
    int count = 0;
    for (auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().rfind("cv_print_pages_", 0) == 0)
            ++count;
    return count;
}

// pdfinfo's fields ("Pages", "Title", …).
std::map<std::string, std::string> pdfInfo(const std::string& path)
{
    auto result = runProgram({ "pdfinfo", path });
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first colon, so a value that contains colons itself, such as a time, stays
        // in one piece. A line like "Pages:   3" gives the key "Pages" and the value "3".
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Nothing but spaces after the colon gives npos, which is stored as an empty value;
        // passing npos on to substr would throw.
        auto value = line.find_first_not_of(' ', colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// One page of a PDF rendered by pdftoppm at a low resolution, as an image surface (none on failure).
struct Rendered {
    // Owned by this struct. A copy would release the same surface a second time, which is why
    // renderPage passes the struct around in a unique_ptr.
    cairo_surface_t* surface = nullptr;
    ~Rendered()
    {
        if (surface)
            cairo_surface_destroy(surface);
    }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // The grey level (0 black … 255 white) at a point given as fractions of the page.
    int greyAt(double x, double y) const
    {
        // The clamp keeps a fraction of 1.0 inside the image: at a width of 255 it gives 255,
        // which is cut back to 254.
        int px = std::clamp(static_cast<int>(x * width()), 0, width() - 1);
        int py = std::clamp(static_cast<int>(y * height()), 0, height() - 1);
        // Rows are stride bytes apart, which may be more than width times 4, so the row is found
        // in bytes before the pointer is read as 32-bit pixels.
        auto* row = cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
        auto pixel = reinterpret_cast<const std::uint32_t*>(row)[px];
        // The three colour channels are averaged, so pure black gives 0 and pure white (255 * 3) /
        // 3 = 255.
        return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3;
    }
};

// Asks pdftoppm for one page (first and last page are the same) at 30 dots per inch. With
// -singlefile the output is named prefix.png without a page number, which is the name read back
// here. The PNG stays on disk, and one test compares two such files directly.
std::unique_ptr<Rendered> renderPage(const std::string& pdf, int page, const std::string& prefix)
{
    auto result = runProgram({ "pdftoppm", "-png", "-r", "30", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile", pdf, prefix });
    EXPECT_EQ(result.status, 0) << result.err;
    auto rendered = std::make_unique<Rendered>();
    rendered->surface = cairo_image_surface_create_from_png((prefix + ".png").c_str());
    // Cairo requires a flush before the pixels are read directly, as greyAt does.
    cairo_surface_flush(rendered->surface);
    EXPECT_EQ(cairo_surface_status(rendered->surface), CAIRO_STATUS_SUCCESS);
    return rendered;
}

class Printing : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // A fatal failure inside the helper would only leave the helper; this wrapper makes it end
        // the set-up too.
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
    }

    static Task<Value> call(const char* method, Value argument) { return callNativeBinding<Value>(method, std::move(argument)); }

    // Runs a call to its end and answers its result, or its failure's text.
    static std::string outcome(const char* method, Value argument)
    {
        auto task = call(method, std::move(argument));
        // A call that does not finish gets a text of its own, so the comparison in the test fails
        // with a readable reason and result() is not asked of an unfinished task.
        if (!runUntilDone(task))
            return "still running";
        if (task.hasError())
            return failureOf(task);
        return dumpValue(task.result());
    }

    static Value pages(std::initializer_list<Bytes> list)
    {
        Value out = Value::array();
        for (auto& bytes : list)
            out.push_back(bytesValue(bytes));
        return out;
    }

    // googletest builds a new fixture object for each test, so file names used in one test do not
    // meet those of another.
    TemporaryDirectory folder { "cv-printing" };
};

// The pages differ in shape and shade, but the checks concern the count and what is left behind:
// one file in the target folder and no additional page directory in the temporary one.
TEST_F(Printing, ThreePagesBecomeAThreePagePdfAndNothingElseIsLeft)
{
    int directoriesBefore = printPageDirectories();
    std::string pdf = folder / "out.pdf";
    Value argument { { "pages", pages({ makePng(120, 160), makePng(160, 120), makePng(50, 50, 0.5) }) }, { "path", pdf } };
    EXPECT_EQ(outcome("printing.toFile", argument), R"({"pages":3})");
    EXPECT_EQ(pdfInfo(pdf)["Pages"], "3");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string> { "out.pdf" });
    EXPECT_EQ(printPageDirectories(), directoriesBefore);

    // Printing again over the file replaces it whole.
    argument["pages"] = pages({ makePng(10, 10) });
    EXPECT_EQ(outcome("printing.toFile", argument), R"({"pages":1})");
    EXPECT_EQ(pdfInfo(pdf)["Pages"], "1");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string> { "out.pdf" });
}

TEST_F(Printing, PagesAsIntegerListsPrintLikeTheirBytesAndOtherElementsAreSkipped)
{
    Bytes png = makePng(90, 60);
    std::string pdf = folder / "mixed.pdf";
    // Two of the five elements are pages: the integer list and the byte value. The text, the map
    // and the single number are passed over without failing the call, so the answer is 2.
    Value list = Value::array({ asIntegerList(png), "a text is no page", Value { { "map", 1 } }, 7, bytesValue(png) });
    EXPECT_EQ(outcome("printing.toFile", Value { { "pages", list }, { "path", pdf } }), R"({"pages":2})");
    ASSERT_EQ(pdfInfo(pdf)["Pages"], "2");
    auto first = renderPage(pdf, 1, folder / "first");
    auto second = renderPage(pdf, 2, folder / "second");
    // Both pages come from the same PNG, so equal renderings show that the out-of-range integers
    // were brought back to the right bytes.
    EXPECT_EQ(readText(folder / "first.png"), readText(folder / "second.png"));
}

TEST_F(Printing, ArgumentErrorsAndAPathGivenAsANumber)
{
    Value good = pages({ makePng(20, 20) });
    std::string pdf = folder / "never.pdf";
    // Elements that are not pages count as absent, so a list made up of them fails like an empty
    // one. The inner list of 1 and 2.5 is no page either, because one of its elements is not an
    // integer.
    const std::vector<std::tuple<const char*, Value, std::string>> cases = {
        { "printing.toFile", Value { { "pages", Value::array() }, { "path", pdf } }, "Invalid argument(s): Nothing to print." },
        { "printing.toFile", Value { { "path", pdf } }, "Invalid argument(s): Nothing to print." },
        { "printing.toFile", Value { { "pages", "not a list" }, { "path", pdf } }, "Invalid argument(s): Nothing to print." },
        { "printing.toFile", Value { { "pages", Value::array({ "x", 1.5, Value::array({ 1, 2.5 }) }) }, { "path", pdf } },
            "Invalid argument(s): Nothing to print." },
        { "printing.print", Value { { "pages", Value::array({ "x" }) } }, "Invalid argument(s): Nothing to print." },
        { "printing.print", "not a map", "Invalid argument(s): Nothing to print." },
        { "printing.toFile", Value { { "pages", good } }, "Invalid argument(s): printing.toFile needs a path." },
        { "printing.toFile", Value { { "pages", good }, { "path", "" } }, "Invalid argument(s): printing.toFile needs a path." },
        { "printing.toFile", Value { { "pages", good }, { "path", nullptr } }, "Invalid argument(s): printing.toFile needs a path." },
    };
    for (auto& [method, argument, expected] : cases) {
        SCOPED_TRACE(std::string(method) + " " + dumpValue(argument));
        EXPECT_EQ(outcome(method, argument), expected);
    }
    // Looked at once after the whole table: none of the refused calls may have created the file or
    // left a dialog open.
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_EQ(findOpenDialog(), nullptr);

    // A number is used in its text form, here a name relative to the working directory.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    std::string answer = outcome("printing.toFile", Value { { "pages", good }, { "path", 42 } });
    // The working directory belongs to the whole process, so it is put back before the
    // expectations run and before other code resolves a relative path.
    std::filesystem::current_path(previous);
    EXPECT_EQ(answer, R"({"pages":1})");
    EXPECT_EQ(pdfInfo(folder / "42")["Pages"], "1");
}

TEST_F(Printing, AnUnreadablePageFailsBeforeAnythingIsWrittenAndTheOldFileSurvives)
{
    Bytes png = makePng(40, 30);
    // Half of the file still starts with a valid PNG signature, so this case fails later in the
    // reading than the plain text does.
    Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes text = { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' };
    std::string pdf = folder / "report.pdf";
    std::ofstream(pdf) << "the report from yesterday";

    for (auto& bad : { text, truncated, Bytes {} }) {
        SCOPED_TRACE(bad.size());
        std::string expected = "Bad state: Could not print: page 2 is not a PNG cairo can read (status " + std::to_string(cairoStatusOf(bad)) + ").";
        // Guards the table itself: if cairo could read the bytes, the expected text above would be
        // built around a success status.
        EXPECT_NE(cairoStatusOf(bad), 0);
        // The bad page stands between two good ones, which shows that pages are counted from 1 in
        // the message and that a good first page does not start the output.
        Value argument { { "pages", Value::array({ bytesValue(png), bytesValue(bad), bytesValue(png) }) }, { "path", pdf } };
        EXPECT_EQ(outcome("printing.toFile", argument), expected);
        EXPECT_EQ(readText(pdf), "the report from yesterday");
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string> { "report.pdf" });
        // The dialog is never shown for such pages.
        argument.erase("path");
        EXPECT_EQ(outcome("printing.print", argument), expected);
        EXPECT_EQ(findOpenDialog(), nullptr);
    }

    // A folder that does not exist: the export's failure, and nothing is created.
    std::string missing = folder / "missing";
    // Here the pages are readable, so the call gets as far as GTK. Result 0 is GTK's error value
    // for a print operation.
    EXPECT_EQ(outcome("printing.toFile", Value { { "pages", pages({ png }) }, { "path", missing + "/out.pdf" } }),
        "Bad state: GTK did not write the PDF (print operation result 0).");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string> { "report.pdf" });
}

TEST_F(Printing, ALandscapeImageFillsThePageWidthAtTheTopOfAPortraitPage)
{
    std::string pdf = folder / "landscape.pdf";
    // All black: the ink shows exactly where the image lies.
    Bytes black = makePng(400, 200, 0.0, false);
    ASSERT_EQ(outcome("printing.toFile", Value { { "pages", pages({ black }) }, { "path", pdf } }), R"({"pages":1})");
    auto page = renderPage(pdf, 1, folder / "page");
    // The sampled fractions below hold for a portrait page; on a landscape one the ink would reach
    // further down.
    ASSERT_GT(page->height(), page->width()) << "a portrait page";
    // The ink spans the printable width at the top, under the margin.
    EXPECT_LT(page->greyAt(0.1, 0.1), 60);
    EXPECT_LT(page->greyAt(0.9, 0.1), 60);
    EXPECT_LT(page->greyAt(0.5, 0.25), 60);
    // The margin above and the paper below stay blank: the image is not centred.
    EXPECT_GT(page->greyAt(0.5, 0.003), 200);
    EXPECT_GT(page->greyAt(0.5, 0.5), 200);
    EXPECT_GT(page->greyAt(0.5, 0.9), 200);
}

TEST_F(Printing, ANonEmptyTitleBecomesThePdfTitle)
{
    const std::vector<std::pair<Value, std::string>> cases = {
        { Value(""), "" },
        { Value(nullptr), "" },
        { Value("Corvane VPN connection report"), "Corvane VPN connection report" },
        { Value(2026), "2026" },
    };
    int index = 0;
    for (auto& [title, shown] : cases) {
        SCOPED_TRACE(dumpValue(title));
        std::string pdf = folder / ("titled-" + std::to_string(index++) + ".pdf");
        ASSERT_EQ(outcome("printing.toFile", Value { { "pages", pages({ makePng(10, 10) }) }, { "title", title }, { "path", pdf } }),
            R"({"pages":1})");
        auto info = pdfInfo(pdf);
        // An absent Title line and an empty one both count as no title. A number is used in its
        // text form, so 2026 becomes "2026".
        EXPECT_EQ(info.count("Title") ? info["Title"] : "", shown);
    }
}

TEST_F(Printing, CallsAtOnceAnswerTheirOwnCounts)
{
    auto two = call("printing.toFile", Value { { "pages", pages({ makePng(30, 30), makePng(30, 30) }) }, { "path", folder / "two.pdf" } });
    auto three = call("printing.toFile",
        Value { { "pages", pages({ makePng(30, 30), makePng(30, 30), makePng(30, 30) }) }, { "path", folder / "three.pdf" } });
    // Both calls are started before the loop is run and then awaited together, so the two
    // operations can overlap; the different page counts would show an answer going to the wrong
    // call.
    ASSERT_TRUE(runLoopUntil([&] { return two.isDone() && three.isDone(); }));
    EXPECT_EQ(dumpValue(two.result()), R"({"pages":2})");
    EXPECT_EQ(dumpValue(three.result()), R"({"pages":3})");
    EXPECT_EQ(pdfInfo(folder / "two.pdf")["Pages"], "2");
    EXPECT_EQ(pdfInfo(folder / "three.pdf")["Pages"], "3");
}

class PrintDialog : public Printing {
protected:
    void SetUp() override
    {
        Printing::SetUp();
        // A skip or fatal failure in the base set-up returns from that function only, so it has to
        // be asked for here before a window is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        window = std::make_unique<MainWindowFixture>("printing test");
        // Ticks every 10 ms from the main loop, which shows both that the loop keeps turning and
        // at what depth it runs.
        ticker = g_timeout_add(10, onTick, this);
    }
    void TearDown() override
    {
        // The order matters: the timer holds a pointer to this fixture and goes first, then
        // dialogs a failed test left open are cancelled and given time to close, and after that
        // the window they belong to is destroyed.
        if (ticker)
            g_source_remove(ticker);
        for (GtkWidget* dialog : printDialogs())
            respond(dialog, GTK_RESPONSE_CANCEL);
        waitForNoDialog(std::chrono::seconds(2));
        window.reset();
        Printing::TearDown();
    }

    static gboolean onTick(gpointer data)
    {
        auto* self = static_cast<PrintDialog*>(data);
        ++self->ticks;
        // g_main_depth is 1 in a callback run by the outermost loop and 2 in one run by a loop
        // nested inside it, so the maximum reveals a nested loop even if it was short.
        self->deepestLoop = std::max(self->deepestLoop, g_main_depth());
        return G_SOURCE_CONTINUE;
    }

    // Asks for visible dialogs because a closed one can stay in GTK's list for a while. The list
    // holds borrowed widgets, so g_list_free releases the list cells alone.
    static std::vector<GtkWidget*> printDialogs()
    {
        std::vector<GtkWidget*> found;
        GList* list = gtk_window_list_toplevels();
        for (GList* item = list; item; item = item->next)
            if (GTK_IS_PRINT_UNIX_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found.push_back(GTK_WIDGET(item->data));
        g_list_free(list);
        return found;
    }

    // Waits for a print dialog other than the ones given.
    static GtkWidget* waitForNewPrintDialog(const std::vector<GtkWidget*>& known = {})
    {
        // Stays null if the wait runs out, and the callers assert on that.
        GtkWidget* found = nullptr;
        runLoopUntil([&] {
            for (GtkWidget* dialog : printDialogs())
                if (std::find(known.begin(), known.end(), dialog) == known.end() && gtk_widget_get_mapped(dialog))
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<MainWindowFixture> window;
    guint ticker = 0;
    int ticks = 0;
    int deepestLoop = 0;
};

TEST_F(PrintDialog, CancellingAnswersNoPagesAndTheLoopIsNeverNested)
{
    auto printing = call("printing.print", Value { { "pages", pages({ makePng(30, 40), makePng(40, 30) }) }, { "title", "job" } });
    // The call came back at once: the dialog runs beside this loop, not inside the call.
    EXPECT_FALSE(printing.isDone());
    GtkWidget* dialog = waitForNewPrintDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
    int before = ticks;
    // Five more ticks while the dialog is open prove that the loop is still serving other sources
    // and that the call is waiting for the user's response.
    ASSERT_TRUE(runLoopUntil([&] { return ticks >= before + 5; }));
    EXPECT_FALSE(printing.isDone());

    respond(dialog, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntilDone(printing));
    EXPECT_EQ(dumpValue(printing.result()), R"({"pages":0})");
    EXPECT_EQ(deepestLoop, 1);
}

TEST_F(PrintDialog, TwoDialogsAtOnceEachAnswerTheirOwnCall)
{
    auto two = call("printing.print", Value { { "pages", pages({ makePng(30, 40), makePng(30, 40) }) } });
    // The first dialog must be on screen before the second call is made; otherwise the two could
    // not be told apart, since they are recognised by the order in which they appear.
    GtkWidget* first = waitForNewPrintDialog();
    ASSERT_NE(first, nullptr);
    auto three = call("printing.print", Value { { "pages", pages({ makePng(30, 40), makePng(30, 40), makePng(30, 40) }) } });
    GtkWidget* second = waitForNewPrintDialog({ first });
    ASSERT_NE(second, nullptr);

    // The second dialog prints through GTK's "Print to File" printer into a PDF of ours.
    std::string pdf = folder / "dialog.pdf";
    char* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
    gtk_print_unix_dialog_set_settings(GTK_PRINT_UNIX_DIALOG(second), settings);
    g_object_unref(settings);
    // GTK lists its printers asynchronously, so the wanted one may be selected some time after the
    // settings are applied. Accepting the dialog earlier could print with no printer or a
    // different one.
    bool ready = runLoopUntil([&] {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(second));
        return printer && std::string(gtk_printer_get_name(printer)) == "Print to File";
    });
    if (!ready)
        GTEST_SKIP() << "GTK's Print to File printer did not appear";
    respond(second, GTK_RESPONSE_OK);
    ASSERT_TRUE(runUntilDone(three, std::chrono::seconds(20)));
    EXPECT_EQ(dumpValue(three.result()), R"({"pages":3})");
    // The dialog opened last is answered first, and the older call must still be waiting. This
    // rules out answers being handed out in the order of the calls.
    EXPECT_FALSE(two.isDone());
    EXPECT_EQ(pdfInfo(pdf)["Pages"], "3");

    respond(first, GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntilDone(two));
    EXPECT_EQ(dumpValue(two.result()), R"({"pages":0})");
    EXPECT_EQ(deepestLoop, 1);
}

} // namespace
} // namespace cv
