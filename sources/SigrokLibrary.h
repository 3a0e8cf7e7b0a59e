#pragma once
// libsigrok, loaded when first needed (internal to the libsigrok source).
//
// libsigrok and the libraries it brings (GIO, libusb, libftdi, OpenSSL's
// libcrypto, ...) are loaded the first time a device is scanned for, named
// or opened, not when the program starts: the window opens as fast as
// without them, and a machine without libsigrok still reads the parallel
// port and serial lines. Once loaded it stays for the life of the process.

#include <libsigrok/libsigrok.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>

namespace sources::sigrok {

// The functions this program calls, found by name in the loaded library.
struct Libsigrok {
    decltype(&::sr_analog_to_float) sr_analog_to_float = nullptr;
    decltype(&::sr_config_get) sr_config_get = nullptr;
    decltype(&::sr_config_list) sr_config_list = nullptr;
    decltype(&::sr_config_set) sr_config_set = nullptr;
    decltype(&::sr_dev_channel_enable) sr_dev_channel_enable = nullptr;
    decltype(&::sr_dev_clear) sr_dev_clear = nullptr;
    decltype(&::sr_dev_close) sr_dev_close = nullptr;
    decltype(&::sr_dev_inst_channels_get) sr_dev_inst_channels_get = nullptr;
    decltype(&::sr_dev_inst_connid_get) sr_dev_inst_connid_get = nullptr;
    decltype(&::sr_dev_inst_model_get) sr_dev_inst_model_get = nullptr;
    decltype(&::sr_dev_inst_vendor_get) sr_dev_inst_vendor_get = nullptr;
    decltype(&::sr_dev_list) sr_dev_list = nullptr;
    decltype(&::sr_dev_open) sr_dev_open = nullptr;
    decltype(&::sr_driver_init) sr_driver_init = nullptr;
    decltype(&::sr_driver_list) sr_driver_list = nullptr;
    decltype(&::sr_driver_scan) sr_driver_scan = nullptr;
    decltype(&::sr_driver_scan_options_list) sr_driver_scan_options_list = nullptr;
    decltype(&::sr_exit) sr_exit = nullptr;
    decltype(&::sr_init) sr_init = nullptr;
    decltype(&::sr_key_info_name_get) sr_key_info_name_get = nullptr;
    decltype(&::sr_log_callback_set) sr_log_callback_set = nullptr;
    decltype(&::sr_parse_period) sr_parse_period = nullptr;
    decltype(&::sr_parse_sizestring) sr_parse_sizestring = nullptr;
    decltype(&::sr_parse_voltage) sr_parse_voltage = nullptr;
    decltype(&::sr_session_datafeed_callback_add) sr_session_datafeed_callback_add = nullptr;
    decltype(&::sr_session_datafeed_callback_remove_all) sr_session_datafeed_callback_remove_all = nullptr;
    decltype(&::sr_session_destroy) sr_session_destroy = nullptr;
    decltype(&::sr_session_dev_add) sr_session_dev_add = nullptr;
    decltype(&::sr_session_new) sr_session_new = nullptr;
    decltype(&::sr_session_start) sr_session_start = nullptr;
    decltype(&::sr_session_stop) sr_session_stop = nullptr;
    decltype(&::sr_session_stopped_callback_set) sr_session_stopped_callback_set = nullptr;
};

// The library, or nullptr (with why in *why) when it cannot be loaded. Safe
// from any thread.
const Libsigrok* LoadLibsigrok(std::string* why = nullptr);

// The loaded library; only called where a Host exists, which needs it.
const Libsigrok& Lib();

// A driver's scan in libsigrok 0.5.2 loses some of what it allocates when it
// finds nothing (tests/sanitizers/lsan.supp says which). In a sanitized
// build the leak check passes over what this thread allocates during one,
// and stays on for everything else; elsewhere this does nothing.
struct LibsigrokScan {
#if defined(__SANITIZE_ADDRESS__)
    LibsigrokScan() {
        __lsan_disable();
    }
    ~LibsigrokScan() {
        __lsan_enable();
    }
#else
    LibsigrokScan() {}
    ~LibsigrokScan() {}
#endif
    LibsigrokScan(const LibsigrokScan&) = delete;
    LibsigrokScan& operator=(const LibsigrokScan&) = delete;
};

} // namespace sources::sigrok
