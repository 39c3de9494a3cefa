// A stand-in for the GStreamer core library: every symbol the loader resolves, none of which works.
// Its initialisation answers 0, as a broken installation's would; the count shows it was asked.

int cv_stub_init_calls = 0;

// 0 is FALSE to the loader, which then gives up with "it could not be initialised" as its reason.
int gst_init_check(void* argc, void* argv, void* error)
{
    (void)argc;
    (void)argv;
    (void)error;
    // The loader test finds this counter by name with dlsym and expects 1 after two loads, so
    // renaming it breaks that test.
    ++cv_stub_init_calls;
    return 0;
}

// These need only exist: dlsym looks up C functions by name, whatever their parameters, and the
// loader stops at the refused initialisation before calling them. A symbol the loader comes to
// need belongs here too, so that the load ends at the initialisation and not at a missing name.
void* gst_element_factory_find(void) { return 0; }
void* gst_element_factory_make(void) { return 0; }
void* gst_parse_launch_full(void) { return 0; }
void* gst_parse_context_new(void) { return 0; }
void* gst_parse_context_free(void) { return 0; }
void* gst_parse_context_get_missing_elements(void) { return 0; }
void* gst_element_set_state(void) { return 0; }
void* gst_element_get_bus(void) { return 0; }
void* gst_bin_get_by_name(void) { return 0; }
void* gst_bus_timed_pop_filtered(void) { return 0; }
void* gst_mini_object_unref(void) { return 0; }
void* gst_object_unref(void) { return 0; }
void* gst_element_query_position(void) { return 0; }
void* gst_element_query_duration(void) { return 0; }
void* gst_element_seek_simple(void) { return 0; }
void* gst_message_parse_error(void) { return 0; }
void* gst_message_parse_buffering(void) { return 0; }
void* gst_message_parse_state_changed(void) { return 0; }
void* gst_element_send_event(void) { return 0; }
void* gst_event_new_eos(void) { return 0; }
void* gst_element_get_clock(void) { return 0; }
void* gst_clock_get_time(void) { return 0; }
void* gst_element_get_base_time(void) { return 0; }
void* gst_parse_bin_from_description(void) { return 0; }
void* gst_sample_get_buffer(void) { return 0; }
void* gst_sample_get_caps(void) { return 0; }
void* gst_caps_get_structure(void) { return 0; }
void* gst_structure_get_int(void) { return 0; }
void* gst_buffer_map(void) { return 0; }
void* gst_buffer_unmap(void) { return 0; }
void* gst_buffer_new_wrapped(void) { return 0; }
