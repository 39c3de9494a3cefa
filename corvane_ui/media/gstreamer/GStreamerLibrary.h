#pragma once
// GStreamer, loaded at run time: the table of C functions the media layer calls, resolved by name
// with dlsym (never linked), and the once-per-process loader. Types come from the GStreamer headers;
// only the gstreamer folder, the capture probes and their tests include this header.

#include "corvane_ui/media/control/MediaConfig.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <functional>
#include <optional>
#include <string>

namespace cv {

// X(field, symbol, library): the table in its fixed order. g_object_set and g_object_get are bound
// once for each value shape; every call ends its variadic list with a NULL pointer.
#define CV_GSTREAMER_FUNCTIONS(X)                                                                                    \
    X(gst_init_check, gst_init_check, gstreamer)                                                                   \
    X(gst_element_factory_find, gst_element_factory_find, gstreamer)                                               \
    X(gst_element_factory_make, gst_element_factory_make, gstreamer)                                               \
    X(gst_parse_launch_full, gst_parse_launch_full, gstreamer)                                                     \
    X(gst_parse_context_new, gst_parse_context_new, gstreamer)                                                     \
    X(gst_parse_context_free, gst_parse_context_free, gstreamer)                                                   \
    X(gst_parse_context_get_missing_elements, gst_parse_context_get_missing_elements, gstreamer)                   \
    X(gst_element_set_state, gst_element_set_state, gstreamer)                                                     \
    X(gst_element_get_bus, gst_element_get_bus, gstreamer)                                                         \
    X(gst_bin_get_by_name, gst_bin_get_by_name, gstreamer)                                                         \
    X(gst_bus_timed_pop_filtered, gst_bus_timed_pop_filtered, gstreamer)                                           \
    X(gst_mini_object_unref, gst_mini_object_unref, gstreamer)                                                     \
    X(gst_object_unref, gst_object_unref, gstreamer)                                                               \
    X(gst_element_query_position, gst_element_query_position, gstreamer)                                           \
    X(gst_element_query_duration, gst_element_query_duration, gstreamer)                                           \
    X(gst_element_seek_simple, gst_element_seek_simple, gstreamer)                                                 \
    X(gst_message_parse_error, gst_message_parse_error, gstreamer)                                                 \
    X(gst_message_parse_buffering, gst_message_parse_buffering, gstreamer)                                         \
    X(gst_message_parse_state_changed, gst_message_parse_state_changed, gstreamer)                                 \
    X(gst_element_send_event, gst_element_send_event, gstreamer)                                                   \
    X(gst_event_new_eos, gst_event_new_eos, gstreamer)                                                             \
    X(gst_element_get_clock, gst_element_get_clock, gstreamer)                                                     \
    X(gst_clock_get_time, gst_clock_get_time, gstreamer)                                                           \
    X(gst_element_get_base_time, gst_element_get_base_time, gstreamer)                                             \
    X(g_object_set_text, g_object_set, gobject)                                                                    \
    X(g_object_set_pointer, g_object_set, gobject)                                                                 \
    X(g_object_set_int, g_object_set, gobject)                                                                     \
    X(g_object_get_pointer, g_object_get, gobject)                                                                 \
    X(g_object_set_double, g_object_set, gobject)                                                                  \
    X(gst_parse_bin_from_description, gst_parse_bin_from_description, gstreamer)                                   \
    X(gst_sample_get_buffer, gst_sample_get_buffer, gstreamer)                                                     \
    X(gst_sample_get_caps, gst_sample_get_caps, gstreamer)                                                         \
    X(gst_caps_get_structure, gst_caps_get_structure, gstreamer)                                                   \
    X(gst_structure_get_int, gst_structure_get_int, gstreamer)                                                     \
    X(gst_buffer_map, gst_buffer_map, gstreamer)                                                                   \
    X(gst_buffer_unmap, gst_buffer_unmap, gstreamer)                                                               \
    X(g_error_free, g_error_free, glib)                                                                            \
    X(g_free, g_free, glib)                                                                                        \
    X(g_strfreev, g_strfreev, glib)

struct GStreamerLibrary {
#define CV_GSTREAMER_FIELD(field, symbol, library) decltype(&::symbol) field = nullptr;
    CV_GSTREAMER_FUNCTIONS(CV_GSTREAMER_FIELD)
#undef CV_GSTREAMER_FIELD
    // Resolved after initialisation, from the core library as well.
    decltype(&::gst_buffer_new_wrapped) gst_buffer_new_wrapped = nullptr;
};

// The two functions of the optional app library, held beside the table; each is none when the
// library or the symbol is missing.
struct GStreamerAppLibrary {
    decltype(&::gst_app_sink_try_pull_sample) gst_app_sink_try_pull_sample = nullptr;
    decltype(&::gst_app_src_push_buffer) gst_app_src_push_buffer = nullptr;
};

struct GStreamerLibraryNames {
    std::string gstreamer = "libgstreamer-1.0.so.0";
    std::string gobject = "libgobject-2.0.so.0";
    std::string glib = "libglib-2.0.so.0";
    std::string app = "libgstapp-1.0.so.0";
};

// dlopen and dlsym, or a test's stand-in. open answers nullptr when the library cannot be opened,
// symbol when the name is not found.
struct DynamicLinker {
    std::function<void*(const std::string& name)> open;
    std::function<void*(void* library, const char* symbol)> symbol;
    // Why the last open failed (dlerror), for the log.
    std::function<std::string()> lastError;
};
DynamicLinker systemDynamicLinker();

// A symbol of the table that could not be resolved.
class GStreamerSymbolMissing : public Error {
public:
    explicit GStreamerSymbolMissing(const std::string& symbol);
};

// Resolves the table's functions from the three opened libraries; throws GStreamerSymbolMissing.
void bindGStreamerLibrary(GStreamerLibrary& table, void* gstreamer, void* gobject, void* glib,
    const DynamicLinker& linker = systemDynamicLinker());

inline constexpr const char* kGStreamerNotInstalledMessage = "GStreamer is not installed.";

// Loads GStreamer once: the first load() does the work, every later one answers the same.
class GStreamerLoader {
public:
    explicit GStreamerLoader(GStreamerLibraryNames names = {}, DynamicLinker linker = systemDynamicLinker(),
        CVMediaDiagnostic log = {});
    // A loader that already holds the table (tests put their fakes into it).
    static std::unique_ptr<GStreamerLoader> holding(GStreamerLibrary table, GStreamerAppLibrary app = {});

    bool load();
    bool attempted() const { return m_attempted; }
    // The held table, or nullptr.
    const GStreamerLibrary* library() const { return m_table ? &*m_table : nullptr; }
    const GStreamerAppLibrary& app() const { return m_app; }
    // The held table after load(); a state error "GStreamer is not installed." when it answers false.
    const GStreamerLibrary& require();

private:
    bool attempt();
    void logMissing(const std::string& why);

    GStreamerLibraryNames m_names;
    DynamicLinker m_linker;
    CVMediaDiagnostic m_log;
    bool m_attempted = false;
    std::optional<GStreamerLibrary> m_table;
    GStreamerAppLibrary m_app;
};

// The process's loader, with the system's library names; it logs CV-MEDIA-004 when GStreamer is
// missing.
GStreamerLoader& processGStreamerLoader();
bool loadGStreamer();
const GStreamerLibrary& requireGStreamer();
// The process's optional app functions (none before loadGStreamer).
const GStreamerAppLibrary& gstreamerAppLibrary();

// Sets an element's "volume" property.
void setGStreamerVolume(const GStreamerLibrary& table, GstElement* element, double volume);

} // namespace cv
