/*
 * Opens libsigrok with dlopen and fills a table of function pointers from it, so the program needs
 * no link to the library. LoadLibsigrok does the work once and remembers the result, success or
 * failure; Lib hands out the same table by reference. A caller must have seen LoadLibsigrok
 * succeed before using Lib.
 */
#include "sources/SigrokLibrary.h"

#include <dlfcn.h>

namespace sources::sigrok {

namespace {

// A missing symbol clears ok and a later success cannot set it again, so one test after the last
// lookup covers the whole table.
template <typename F> void Load(void* handle, const char* name, F& f, bool& ok) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    ok = ok && f != nullptr;
}

} // namespace

const Libsigrok* LoadLibsigrok(std::string* why) {
    static std::string error;
    // A static initialiser runs once even when several threads arrive together; the others wait
    // for it. A failure is kept too, so a library installed later is not noticed until restart.
    static const Libsigrok* const loaded = []() -> const Libsigrok* {
        // RTLD_NOW resolves the library's undefined functions here, so a broken installation fails
        // in dlopen and not in the middle of a later call.
        void* handle = dlopen(TG_LIBSIGROK_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, which a std::string must not be built from.
            const char* e = dlerror();
            error = e ? e : TG_LIBSIGROK_SONAME " could not be loaded";
            return nullptr;
        }
        static Libsigrok lib;
        bool ok = true;
        // The compiler cannot check the quoted name against the field: both must name the same
        // function, or calls go through the wrong signature.
        Load(handle, "sr_analog_to_float", lib.sr_analog_to_float, ok);
        Load(handle, "sr_config_get", lib.sr_config_get, ok);
        Load(handle, "sr_config_list", lib.sr_config_list, ok);
        Load(handle, "sr_config_set", lib.sr_config_set, ok);
        Load(handle, "sr_dev_channel_enable", lib.sr_dev_channel_enable, ok);
        Load(handle, "sr_dev_clear", lib.sr_dev_clear, ok);
        Load(handle, "sr_dev_close", lib.sr_dev_close, ok);
        Load(handle, "sr_dev_inst_channels_get", lib.sr_dev_inst_channels_get, ok);
        Load(handle, "sr_dev_inst_connid_get", lib.sr_dev_inst_connid_get, ok);
        Load(handle, "sr_dev_inst_model_get", lib.sr_dev_inst_model_get, ok);
        Load(handle, "sr_dev_inst_vendor_get", lib.sr_dev_inst_vendor_get, ok);
        Load(handle, "sr_dev_list", lib.sr_dev_list, ok);
        Load(handle, "sr_dev_open", lib.sr_dev_open, ok);
        Load(handle, "sr_driver_init", lib.sr_driver_init, ok);
        Load(handle, "sr_driver_list", lib.sr_driver_list, ok);
        Load(handle, "sr_driver_scan", lib.sr_driver_scan, ok);
        Load(handle, "sr_driver_scan_options_list", lib.sr_driver_scan_options_list, ok);
        Load(handle, "sr_exit", lib.sr_exit, ok);
        Load(handle, "sr_init", lib.sr_init, ok);
        Load(handle, "sr_key_info_name_get", lib.sr_key_info_name_get, ok);
        Load(handle, "sr_log_callback_set", lib.sr_log_callback_set, ok);
        Load(handle, "sr_parse_period", lib.sr_parse_period, ok);
        Load(handle, "sr_parse_sizestring", lib.sr_parse_sizestring, ok);
        Load(handle, "sr_parse_voltage", lib.sr_parse_voltage, ok);
        Load(handle, "sr_session_datafeed_callback_add", lib.sr_session_datafeed_callback_add, ok);
        Load(handle, "sr_session_datafeed_callback_remove_all", lib.sr_session_datafeed_callback_remove_all,
             ok);
        Load(handle, "sr_session_destroy", lib.sr_session_destroy, ok);
        Load(handle, "sr_session_dev_add", lib.sr_session_dev_add, ok);
        Load(handle, "sr_session_new", lib.sr_session_new, ok);
        Load(handle, "sr_session_start", lib.sr_session_start, ok);
        Load(handle, "sr_session_stop", lib.sr_session_stop, ok);
        Load(handle, "sr_session_stopped_callback_set", lib.sr_session_stopped_callback_set, ok);
        // An incomplete table is refused whole, so callers need not test single pointers.
        if (!ok) {
            error = TG_LIBSIGROK_SONAME " lacks a function this program uses";
            return nullptr;
        }
        return &lib;
    }();
    if (!loaded && why)
        *why = error;
    return loaded;
}

const Libsigrok& Lib() {
    // Dereferences without a test: after a failed load this would be a null pointer.
    return *LoadLibsigrok();
}

} // namespace sources::sigrok
