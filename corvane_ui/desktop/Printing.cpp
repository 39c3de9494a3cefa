#include "corvane_ui/desktop/Printing.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Firewall.h"
#include "corvane_ui/desktop/Args.h"
#include "corvane_ui/desktop/BindingTable.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace cv {

namespace {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// The decoded pages of one call, page 1 first.
struct DecodedPages {
    std::vector<CairoSurface> surfaces;
};

struct PngSource {
    const Bytes* bytes;
    std::size_t offset = 0;
};

cairo_status_t readPngChunk(void* closure, unsigned char* data, unsigned int length)
{
    auto* source = static_cast<PngSource*>(closure);
    if (length > source->bytes->size() - source->offset)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source->bytes->data() + source->offset, length);
    source->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Decodes every page from memory; the first one cairo cannot read fails the call with its number.
std::shared_ptr<DecodedPages> decodePages(const std::vector<Bytes>& pages)
{
    auto decoded = std::make_shared<DecodedPages>();
    decoded->surfaces.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        PngSource source { &pages[i] };
        CairoSurface surface(cairo_image_surface_create_from_png_stream(readPngChunk, &source));
        cairo_status_t status = cairo_surface_status(surface.get());
        if (status != CAIRO_STATUS_SUCCESS)
            throw StateError("Could not print: page " + std::to_string(i + 1) + " is not a PNG cairo can read (status "
                + std::to_string(static_cast<int>(status)) + ").");
        decoded->surfaces.push_back(std::move(surface));
    }
    return decoded;
}

// Paints a page at the current origin, scaled to fit width × height with its aspect ratio kept.
void paintPage(cairo_t* cr, cairo_surface_t* page, double width, double height)
{
    double imageWidth = cairo_image_surface_get_width(page);
    double imageHeight = cairo_image_surface_get_height(page);
    if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0)
        return;
    double scale = std::min(width / imageWidth, height / imageHeight);
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, page, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

StateError pdfNotWritten(int result) { return StateError("GTK did not write the PDF (print operation result " + std::to_string(result) + ")."); }

// The paper and printable area of GTK's default page setup, in points, as a print operation's context
// would give them: the origin at the top-left margin, the area the paper less its margins.
struct PdfGeometry {
    double paperWidth = 0;
    double paperHeight = 0;
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

PdfGeometry defaultPdfGeometry()
{
    GtkPageSetup* setup = gtk_page_setup_new();
    PdfGeometry geometry;
    geometry.paperWidth = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
    geometry.paperHeight = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
    geometry.left = gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
    geometry.top = gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
    geometry.width = gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS);
    geometry.height = gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS);
    g_object_unref(setup);
    return geometry;
}

cairo_status_t appendPdfChunk(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// On a worker: decodes the pages, draws the PDF in memory and renames it over the path.
void writePdf(const std::vector<Bytes>& pages, const std::string& title, const std::string& path, const PdfGeometry& geometry)
{
    auto decoded = decodePages(pages);
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendPdfChunk, &pdf, geometry.paperWidth, geometry.paperHeight);
    if (!title.empty())
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, sanitizeUtf8(title).c_str());
    cairo_t* cr = cairo_create(surface);
    for (auto& page : decoded->surfaces) {
        cairo_save(cr);
        cairo_translate(cr, geometry.left, geometry.top);
        paintPage(cr, page.get(), geometry.width, geometry.height);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        logMessage(std::string("cairo could not draw the PDF: ") + cairo_status_to_string(status),
            { .level = CVLogLevel::warn, .tag = "corvane.printing" });
        throw pdfNotWritten(GTK_PRINT_OPERATION_RESULT_ERROR);
    }
    try {
        writeFileAtomically(path, pdf, 0600);
    } catch (const std::exception& error) {
        logMessage("The PDF was not written: " + errorText(error), { .level = CVLogLevel::warn, .tag = "corvane.printing" });
        throw pdfNotWritten(GTK_PRINT_OPERATION_RESULT_ERROR);
    }
}

Value pageCount(std::size_t pages) { return Value { { "pages", pages } }; }

Task<Value> printToFile(std::vector<Bytes> pages, std::string title, std::string path)
{
    std::size_t count = pages.size();
    PdfGeometry geometry = defaultPdfGeometry();
    Task<void> written = runOnWorker([pages = std::move(pages), title = std::move(title), path = std::move(path), geometry] {
        writePdf(pages, title, path, geometry);
    });
    co_await written;
    co_return pageCount(count);
}

// One print dialog's call: its decoded pages and the result its "done" signal delivers. The operation
// owns it (released when the operation goes) and hands it to the callbacks as their user data.
struct PrintCall {
    std::shared_ptr<DecodedPages> pages;
    Completer<int> done;
};

void onDrawPage(GtkPrintOperation*, GtkPrintContext* context, gint pageNumber, gpointer data)
{
    guardCallback([&] {
        auto* call = static_cast<PrintCall*>(data);
        if (pageNumber < 0 || static_cast<std::size_t>(pageNumber) >= call->pages->surfaces.size())
            return;
        paintPage(gtk_print_context_get_cairo_context(context), call->pages->surfaces[static_cast<std::size_t>(pageNumber)].get(),
            gtk_print_context_get_width(context), gtk_print_context_get_height(context));
    });
}

void onPrintDone(GtkPrintOperation*, GtkPrintOperationResult result, gpointer data)
{
    guardCallback([&] { static_cast<PrintCall*>(data)->done.complete(static_cast<int>(result)); });
}

struct OperationRef {
    GtkPrintOperation* operation;
    ~OperationRef() { g_object_unref(operation); }
};

Task<Value> printWithDialog(std::vector<Bytes> pages, std::string title)
{
    Task<std::shared_ptr<DecodedPages>> decoding = runOnWorker([pages = std::move(pages)] { return decodePages(pages); });
    auto decoded = co_await decoding;
    std::size_t count = decoded->surfaces.size();

    auto* call = new PrintCall { std::move(decoded), {} };
    OperationRef held { gtk_print_operation_new() };
    GtkPrintOperation* operation = held.operation;
    g_object_set_data_full(G_OBJECT(operation), "cv-print-call", call, [](gpointer data) { delete static_cast<PrintCall*>(data); });
    gtk_print_operation_set_n_pages(operation, static_cast<gint>(count));
    gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
    if (!title.empty())
        gtk_print_operation_set_job_name(operation, sanitizeUtf8(title).c_str());
    // No nested loop: the dialog runs beside the program's loop and "done" brings the answer.
    gtk_print_operation_set_allow_async(operation, TRUE);
    g_signal_connect(operation, "draw-page", G_CALLBACK(onDrawPage), call);
    g_signal_connect(operation, "done", G_CALLBACK(onPrintDone), call);

    GError* error = nullptr;
    GtkPrintOperationResult started
        = gtk_print_operation_run(operation, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, findToplevelWindow(), &error);
    if (error) {
        logMessage(std::string("The print operation failed: ") + error->message, { .level = CVLogLevel::warn, .tag = "corvane.printing" });
        g_error_free(error);
    }
    // An operation that ended at once may not signal "done"; a later signal is then ignored.
    if (started != GTK_PRINT_OPERATION_RESULT_IN_PROGRESS)
        call->done.complete(static_cast<int>(started));
    // The operation, held until the end of this frame, keeps the call alive.
    int result = co_await call->done;
    // Answer from the loop, not from inside GTK's emission of "done".
    co_await yieldOnce();
    if (result == GTK_PRINT_OPERATION_RESULT_ERROR)
        throw pdfNotWritten(result);
    co_return pageCount(result == GTK_PRINT_OPERATION_RESULT_APPLY ? count : 0);
}

// The usable pages of an argument: byte buffers as they are, lists of integers cut to bytes; every
// other element is skipped.
std::vector<Bytes> pagesOf(const Value& map)
{
    std::vector<Bytes> pages;
    for (auto& element : listOr(map, "pages"))
        if (auto bytes = bytesOf(element))
            pages.push_back(std::move(*bytes));
    return pages;
}

std::optional<std::string> titleOf(const Value& map)
{
    std::string title = textOr(map, "title");
    return title.empty() ? std::nullopt : std::optional<std::string>(std::move(title));
}

Task<Value> printHandler(Value argument)
{
    Value map = argMap(argument);
    Task<Value> printed = printPages(pagesOf(map), titleOf(map), std::nullopt);
    co_return co_await printed;
}

Task<Value> printToFileHandler(Value argument)
{
    Value map = argMap(argument);
    std::string path = textOr(map, "path");
    if (path.empty())
        throw argumentError("printing.toFile", "printing.toFile needs a path.");
    Task<Value> printed = printPages(pagesOf(map), titleOf(map), std::move(path));
    co_return co_await printed;
}

} // namespace

Task<Value> printPages(std::vector<Bytes> pages, std::optional<std::string> title, std::optional<std::string> path)
{
    if (pages.empty())
        throw ArgumentError("Nothing to print.");
    if (path) {
        Task<Value> written = printToFile(std::move(pages), title.value_or(""), std::move(*path));
        co_return co_await written;
    }
    Task<Value> printed = printWithDialog(std::move(pages), title.value_or(""));
    co_return co_await printed;
}

void registerPrintingBindings(DesktopContext& context)
{
    context.registerMethod("printing.toFile", printToFileHandler);
    context.registerMethod("printing.print", printHandler);
}

} // namespace cv
