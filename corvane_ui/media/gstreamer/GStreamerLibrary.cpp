/*
 * Opens the GStreamer libraries at run time and fills a table of function pointers from them.
 * GStreamerLoader does this at most once and remembers the outcome, while the free functions at
 * the end share one loader for the process. A missing core library or symbol is logged and makes
 * load() answer false; a missing app library merely leaves its two functions empty.
 */
#include "corvane_ui/media/gstreamer/GStreamerLibrary.h"

#include "corvane_core/diagnostics/DiagnosticCatalogue.h"

#include <dlfcn.h>

namespace cv {

DynamicLinker systemDynamicLinker()
{
    DynamicLinker linker;
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call.
    // RTLD_LOCAL keeps its names out of global lookup, so they are reached through the returned
    // handle.
    linker.open = [](const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); };
    linker.symbol = [](void* library, const char* symbol) { return dlsym(library, symbol); };
    linker.lastError = [] {
        // dlerror clears its message when read and answers null when there is none, so it is read
        // once and checked before the string is built.
        const char* error = dlerror();
        return std::string(error ? error : "unknown error");
    };
    return linker;
}

GStreamerSymbolMissing::GStreamerSymbolMissing(const std::string& symbol)
    : Error("GStreamerSymbolMissing", "the symbol " + symbol + " was not found")
{
}

namespace {

template<typename F>
void resolve(F& slot, const DynamicLinker& linker, void* library, const char* symbol)
{
    // A null handle is not passed on: dlsym could take it as RTLD_DEFAULT and search the whole
    // process.
    void* address = library ? linker.symbol(library, symbol) : nullptr;
    if (!address)
        throw GStreamerSymbolMissing(symbol);
    slot = reinterpret_cast<F>(address);
}

template<typename F>
F resolveOptional(const DynamicLinker& linker, void* library, const char* symbol)
{
    void* address = library ? linker.symbol(library, symbol) : nullptr;
    return reinterpret_cast<F>(address);
}

} // namespace

// Stops at the first missing symbol with the earlier fields already set, so a table is usable only
// when this returns normally. gst_buffer_new_wrapped is not in the macro's list and stays null
// here.
void bindGStreamerLibrary(GStreamerLibrary& table, void* gstreamer, void* gobject, void* glib,
    const DynamicLinker& linker)
{
#define CV_GSTREAMER_BIND(field, symbol, library) resolve(table.field, linker, library, #symbol);
    CV_GSTREAMER_FUNCTIONS(CV_GSTREAMER_BIND)
#undef CV_GSTREAMER_BIND
}

GStreamerLoader::GStreamerLoader(GStreamerLibraryNames names, DynamicLinker linker, CVMediaDiagnostic log)
    : m_names(std::move(names))
    , m_linker(std::move(linker))
    , m_log(std::move(log))
{
}

std::unique_ptr<GStreamerLoader> GStreamerLoader::holding(GStreamerLibrary table, GStreamerAppLibrary app)
{
    auto loader = std::make_unique<GStreamerLoader>();
    // Marked as attempted, so load() answers true without touching the linker.
    loader->m_attempted = true;
    loader->m_table = table;
    loader->m_app = app;
    return loader;
}

bool GStreamerLoader::load()
{
    if (m_attempted)
        return m_table.has_value();
    // Set before the attempt, so a failure is remembered too and a later load() does not try
    // again.
    m_attempted = true;
    return attempt();
}

bool GStreamerLoader::attempt()
{
    void* gstreamer = m_linker.open(m_names.gstreamer);
    if (!gstreamer) {
        logMissing(m_names.gstreamer + ": " + (m_linker.lastError ? m_linker.lastError() : "not found"));
        return false;
    }
    void* gobject = m_linker.open(m_names.gobject);
    void* glib = gobject ? m_linker.open(m_names.glib) : nullptr;
    if (!gobject || !glib) {
        // glib is opened only after gobject, so a null gobject means that gobject is the one to
        // name.
        logMissing((gobject ? m_names.glib : m_names.gobject) + ": "
            + (m_linker.lastError ? m_linker.lastError() : "not found"));
        return false;
    }
    GStreamerLibrary table;
    try {
        bindGStreamerLibrary(table, gstreamer, gobject, glib, m_linker);
    } catch (const GStreamerSymbolMissing& missing) {
        logMissing(missing.message());
        return false;
    }
    // The libraries stay open for the process: GStreamer cannot be unloaded once its types exist.
    if (!table.gst_init_check(nullptr, nullptr, nullptr)) {
        logMissing("it could not be initialised");
        return false;
    }
    void* app = m_linker.open(m_names.app);
    GStreamerAppLibrary optional;
    optional.gst_app_sink_try_pull_sample
        = resolveOptional<decltype(optional.gst_app_sink_try_pull_sample)>(m_linker, app, "gst_app_sink_try_pull_sample");
    optional.gst_app_src_push_buffer
        = resolveOptional<decltype(optional.gst_app_src_push_buffer)>(m_linker, app, "gst_app_src_push_buffer");
    // The pair is kept whole or dropped whole: with one function missing, both read as absent.
    if (!optional.gst_app_sink_try_pull_sample || !optional.gst_app_src_push_buffer)
        optional = {};
    try {
        resolve(table.gst_buffer_new_wrapped, m_linker, gstreamer, "gst_buffer_new_wrapped");
    } catch (const GStreamerSymbolMissing& missing) {
        logMissing(missing.message());
        return false;
    }
    // Stored only after every required step has succeeded, so a failed attempt leaves library()
    // null.
    m_table = table;
    m_app = optional;
    return true;
}

void GStreamerLoader::logMissing(const std::string& why)
{
    if (m_log)
        m_log("CV-MEDIA-004", "GStreamer is not installed (" + why + "); media is not played.");
}

const GStreamerLibrary& GStreamerLoader::require()
{
    if (!load())
        throw StateError(kGStreamerNotInstalledMessage);
    return *m_table;
}

GStreamerLoader& processGStreamerLoader()
{
    // Built on first use; creating it opens no library, which waits for load().
    static GStreamerLoader loader({}, systemDynamicLinker(),
        [](std::string_view code, std::string_view message) { logCatalogueCode(code, message); });
    return loader;
}

bool loadGStreamer() { return processGStreamerLoader().load(); }

const GStreamerLibrary& requireGStreamer() { return processGStreamerLoader().require(); }

const GStreamerAppLibrary& gstreamerAppLibrary() { return processGStreamerLoader().app(); }

void setGStreamerVolume(const GStreamerLibrary& table, GstElement* element, double volume)
{
    // The variadic call does no conversion to the property's type, so the value has to arrive as a
    // double.
    table.g_object_set_double(element, "volume", volume, nullptr);
}

} // namespace cv
