/*
 * Turns a parsed source name into a running libsigrok session. OpenOnHost finds and starts the
 * driver, turns the typed options into GVariants, scans, opens the first device found, picks one
 * analog channel, applies the settings, holds the sample rate within the limit and starts the
 * acquisition. Until the device is open a failure just releases what was gathered; afterwards the
 * session is registered with the host and has to be ended through Finish. The small functions
 * before it convert values, query drivers and word the messages shown to the user.
 */
#include "sources/SigrokOpen.h"

#include "sources/SigrokLibrary.h"

#include <algorithm>
#include <cmath>

namespace sources::sigrok {

// Closes the sentence itself, so why must come without a full stop.
std::string Unavailable(const std::string& text, const std::string& why) {
    return "Dispositivo " + sources::ShortName(text) + " não disponível: " + why + ". Escolha outro.";
}

namespace {

// Taking the log belongs right after the failing call, while its messages still concern that
// failure.
std::string WithLog(std::string why, Host& host) {
    const std::string log = host.TakeLog();
    if (!log.empty())
        why += " (libsigrok: " + log + ")";
    return why;
}

// Accepted words and their value. The comparison is exact, so "True" is refused.
const char* const kBooleans[][2] = {{"true", "1"}, {"false", "0"}, {"yes", "1"}, {"no", "0"},
                                    {"on", "1"},   {"off", "0"},   {"1", "1"},   {"0", "0"}};

// A value typed after key= as the GVariant libsigrok takes for that key;
// nullptr and a reason when it does not fit.
GVariant* ToVariant(const sr_key_info& info, const std::string& value, std::string& why) {
    // A case that succeeds returns a floating reference, which the caller must sink. A break leads
    // to the common "does not fit" message at the end; an unsupported type writes its own.
    const char* v = value.c_str();
    switch (info.datatype) {
    case SR_T_UINT64: {
        uint64_t n = 0;
        // Takes size suffixes, so samplerate=200k becomes 200000.
        if (Lib().sr_parse_sizestring(v, &n) != SR_OK)
            break;
        return g_variant_new_uint64(n);
    }
    case SR_T_STRING:
        return g_variant_new_string(v);
    case SR_T_BOOL:
        for (const auto& b : kBooleans)
            if (value == b[0])
                return g_variant_new_boolean(b[1][0] == '1');
        break;
    case SR_T_FLOAT: {
        char* end = nullptr;
        // Reads a decimal point whatever the user's locale. Empty text leaves end at v, "1.5V"
        // leaves end at the V, and "inf" or "nan" fails isfinite; each is refused.
        const double d = g_ascii_strtod(v, &end);
        if (end == v || *end || !std::isfinite(d))
            break;
        return g_variant_new_double(d);
    }
    case SR_T_INT32: {
        char* end = nullptr;
        // Parsed in 64 bits and then checked, so 3000000000 is refused and not wrapped to a
        // negative number by the cast below.
        const gint64 n = g_ascii_strtoll(v, &end, 10);
        if (end == v || *end || n < G_MININT32 || n > G_MAXINT32)
            break;
        return g_variant_new_int32(gint32(n));
    }
    case SR_T_RATIONAL_PERIOD: {
        uint64_t p = 0, q = 0;
        // A period is kept as a fraction of a second: "10ms" gives p = 10, q = 1000.
        if (Lib().sr_parse_period(v, &p, &q) != SR_OK)
            break;
        return g_variant_new("(tt)", p, q);
    }
    case SR_T_RATIONAL_VOLT: {
        uint64_t p = 0, q = 0;
        // Likewise a fraction of a volt: "200mV" gives p = 200, q = 1000.
        if (Lib().sr_parse_voltage(v, &p, &q) != SR_OK)
            break;
        return g_variant_new("(tt)", p, q);
    }
    default:
        why = "o Tensiograf não sabe dar valores a \"" + std::string(info.id) + "\"";
        return nullptr;
    }
    why = "o valor \"" + sources::ShortName(value) + "\" não serve para \"" + std::string(info.id) + "\"";
    return nullptr;
}

// The key list is the caller's to free, hence the single exit after the loop. No list means that
// the driver takes no scan options.
bool IsScanOption(sr_dev_driver* driver, uint32_t key) {
    GArray* keys = Lib().sr_driver_scan_options_list(driver);
    if (!keys)
        return false;
    bool found = false;
    for (guint i = 0; i < keys->len && !found; ++i)
        found = g_array_index(keys, uint32_t, i) == key;
    g_array_free(keys, TRUE);
    return found;
}

// The driver list ends with a null pointer. Names must match exactly, and the result still belongs
// to libsigrok.
sr_dev_driver* FindDriver(Host& host, const std::string& name) {
    for (sr_dev_driver** d = Lib().sr_driver_list(host.Context()); d && *d; ++d)
        if (name == (*d)->name)
            return *d;
    return nullptr;
}

} // namespace

// Null or empty parts are skipped with their space, so a device without a vendor gets just its
// model. The result is empty when both are missing.
std::string DeviceName(sr_dev_inst* sdi) {
    std::string name;
    for (const char* part : {Lib().sr_dev_inst_vendor_get(sdi), Lib().sr_dev_inst_model_get(sdi)}) {
        if (part && *part)
            name += (name.empty() ? "" : " ") + std::string(part);
    }
    return name;
}

// The pointers are borrowed from the device and last no longer than it does.
std::vector<sr_channel*> AnalogChannels(sr_dev_inst* sdi) {
    std::vector<sr_channel*> analog;
    for (GSList* l = Lib().sr_dev_inst_channels_get(sdi); l; l = l->next) {
        auto* ch = static_cast<sr_channel*>(l->data);
        if (ch->type == SR_CHANNEL_ANALOG)
            analog.push_back(ch);
    }
    return analog;
}

namespace {

// Owns the options passed to the scan: each sr_config and one reference to its value. As a local
// of OpenOnHost it frees them on whichever return is taken.
struct ScanOptions {
    GSList* list = nullptr;
    ~ScanOptions() {
        for (GSList* l = list; l; l = l->next) {
            auto* config = static_cast<sr_config*>(l->data);
            g_variant_unref(config->data);
            g_free(config);
        }
        g_slist_free(list);
    }
};

std::string RateTooHigh(std::uint64_t rate) {
    const std::string most = std::to_string(TSigrokSource::kMaxRate);
    return "a taxa de amostragem " + std::to_string(rate) +
           " é alta demais; o Tensiograf mostra e grava no máximo " + most +
           " medidas por segundo (use samplerate=" + most + " ou menos)";
}

// The device's sample rate now; 0 when it has none.
std::uint64_t SampleRate(sr_dev_driver* driver, sr_dev_inst* sdi) {
    std::uint64_t rate = 0;
    GVariant* data = nullptr;
    if (Lib().sr_config_get(driver, sdi, nullptr, SR_CONF_SAMPLERATE, &data) == SR_OK && data) {
        // Reading a uint64 from a variant of another type is an error in GLib, so such a value
        // counts as no rate.
        if (g_variant_is_of_type(data, G_VARIANT_TYPE_UINT64))
            rate = g_variant_get_uint64(data);
        g_variant_unref(data);
    }
    return rate;
}

// The sample rates the device lists, as libsigrok's drivers give them: a
// dictionary with "samplerates" (the rates) or "samplerate-steps" (lowest,
// highest, step).
RateChoices ListedRates(sr_dev_driver* driver, sr_dev_inst* sdi) {
    RateChoices choices;
    GVariant* dict = nullptr;
    if (Lib().sr_config_list(driver, sdi, nullptr, SR_CONF_SAMPLERATE, &dict) != SR_OK || !dict)
        return choices;
    // The lookups below need a dictionary; any other answer leaves the choices empty.
    if (g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) {
        GVariant* list = g_variant_lookup_value(dict, "samplerates", G_VARIANT_TYPE("at"));
        // Plain rates win over a range. The lookup also gives null when the entry is not an array
        // of uint64.
        if (!list) {
            list = g_variant_lookup_value(dict, "samplerate-steps", G_VARIANT_TYPE("at"));
            choices.steps = list != nullptr;
        }
        if (list) {
            gsize n = 0;
            // This array lives inside list, so the rates are copied out before list is released.
            const auto* rates =
                static_cast<const guint64*>(g_variant_get_fixed_array(list, &n, sizeof(guint64)));
            choices.rates.assign(rates, rates + n);
            g_variant_unref(list);
        }
    }
    g_variant_unref(dict);
    // A range needs its three numbers. Otherwise the choices are emptied, and HighestRateUpTo then
    // answers 0.
    if (choices.steps && choices.rates.size() != 3)
        choices = {};
    return choices;
}

// The text as typed is kept beside the converted value for the message when the device refuses it.
struct Setting {
    uint32_t key;
    std::string id, value;
    GVariant* data; // owned
};

} // namespace

// In a range the division comes first, to round down to a whole step: {10, 1000000, 300} with
// limit 1000 gives 10 + 990 / 300 * 300 = 910. A step of 0 would divide by zero, so the lowest
// rate is given. A plain list need not be sorted: 100, 5000, 1000 with limit 1000 gives 1000.
std::uint64_t HighestRateUpTo(const RateChoices& choices, std::uint64_t limit) {
    if (choices.steps) {
        if (choices.rates.size() != 3)
            return 0;
        const std::uint64_t low = choices.rates[0], high = std::min(choices.rates[1], limit),
                            step = choices.rates[2];
        if (low > high)
            return 0;
        return step == 0 ? low : low + (high - low) / step * step;
    }
    std::uint64_t best = 0;
    for (std::uint64_t rate : choices.rates)
        if (rate <= limit && rate > best)
            best = rate;
    return best;
}

bool OpenOnHost(Host& host, const sources::SourceName& name, const std::shared_ptr<Session>& s,
                OpenOutcome& out) {
    const std::string& text = name.text;
    if (!host.Ready()) {
        out.error = Unavailable(text, WithLog("o libsigrok não pôde ser iniciado", host));
        return false;
    }
    // Drops messages left from earlier work, so that those quoted below come from this opening.
    host.TakeLog();
    sr_dev_driver* driver = FindDriver(host, name.device);
    if (!driver) {
        out.error = Unavailable(text, "o libsigrok não tem o driver \"" + sources::ShortName(name.device) +
                                          "\" (sigrok-cli --list-supported mostra os que tem)");
        return false;
    }
    if (!host.InitDriver(driver)) {
        out.error = Unavailable(
            text,
            WithLog("o driver \"" + sources::ShortName(name.device) + "\" não pôde ser iniciado", host));
        return false;
    }

    // Driver options go to the scan, the rest are the device's settings.
    ScanOptions scan;
    std::vector<Setting> settings;
    // Clearing the list makes a second call harmless; fail calls this again after the settings
    // have already been released.
    const auto freeSettings = [&settings] {
        for (auto& setting : settings)
            g_variant_unref(setting.data);
        settings.clear();
    };
    bool haveRate = false;
    for (const auto& [key, value] : name.options) {
        const sr_key_info* info = Lib().sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
        if (!info) {
            freeSettings();
            out.error =
                Unavailable(text, "o libsigrok não conhece a opção \"" + sources::ShortName(key) + "\"");
            return false;
        }
        std::string why;
        GVariant* data = ToVariant(*info, value, why);
        if (!data) {
            freeSettings();
            out.error = Unavailable(text, why);
            return false;
        }
        // Turns the floating reference into one owned here. From now on it must end in exactly one
        // place: the unref below, scan.list or settings.
        g_variant_ref_sink(data);
        // A rate typed too high is refused before the scan, without touching a device.
        if (info->key == SR_CONF_SAMPLERATE && g_variant_is_of_type(data, G_VARIANT_TYPE_UINT64) &&
            g_variant_get_uint64(data) > TSigrokSource::kMaxRate) {
            out.error = Unavailable(text, RateTooHigh(g_variant_get_uint64(data)));
            g_variant_unref(data);
            freeSettings();
            return false;
        }
        // The driver decides: a key it lists as a scan option goes to the scan and is not applied
        // again as a setting.
        if (IsScanOption(driver, info->key)) {
            auto* config = g_new0(sr_config, 1);
            config->key = info->key;
            config->data = data;
            scan.list = g_slist_append(scan.list, config);
        } else {
            settings.push_back({info->key, key, value, data});
            // Remembers that the user chose a rate, which is then not replaced by a slower one
            // further down.
            haveRate = haveRate || info->key == SR_CONF_SAMPLERATE;
        }
    }
    GSList* found;
    {
        const LibsigrokScan knownLeaks;
        // With no session on this driver, devices from earlier scans are cleared first. With one
        // open, clearing would free the device under it, so the driver is just scanned again.
        found = host.users[driver] == 0
                    ? (Lib().sr_dev_clear(driver), Lib().sr_driver_scan(driver, scan.list))
                    : Lib().sr_driver_scan(driver, scan.list);
    }
    if (!found) {
        freeSettings();
        // Serial and network meters are only found where conn= says.
        const bool gaveConn = std::any_of(name.options.begin(), name.options.end(),
                                          [](const auto& option) { return option.first == "conn"; });
        // The hint about conn= is given when it can help: the driver accepts the key and the user
        // did not type it.
        const std::string why = !gaveConn && IsScanOption(driver, SR_CONF_CONN)
                                    ? "nenhum dispositivo encontrado; diga onde ele está com conn=, como "
                                      "conn=/dev/ttyUSB0"
                                    : "nenhum dispositivo encontrado (está ligado e conectado?)";
        out.error = Unavailable(text, WithLog(why, host));
        return false;
    }
    s->driver = driver;
    // With several devices found the first is taken. Freeing the list frees its links, not the
    // device itself.
    s->sdi = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    if (Lib().sr_dev_open(s->sdi) != SR_OK) {
        freeSettings();
        out.error = Unavailable(text, WithLog("o dispositivo não pôde ser aberto", host));
        // Clearing the driver would also take away devices that other sessions have open, so it is
        // done only without users.
        if (host.users[driver] == 0)
            Lib().sr_dev_clear(driver);
        return false;
    }
    s->opened = true;
    // This count keeps later scans from clearing the driver while the device is open. From here a
    // failure must go through fail, since the host now holds the session.
    ++host.users[driver];
    host.sessions.push_back(s);
    out.device = DeviceName(s->sdi);

    // Returns false so that a caller can write return fail(...). Its argument is built before the
    // body runs, so the log is taken before Finish, and a message may quote a setting that
    // freeSettings then destroys.
    const auto fail = [&](const std::string& why) {
        freeSettings();
        out.error = Unavailable(text, why);
        s->closing = true;
        Finish(s);
        return false;
    };

    const std::vector<sr_channel*> analog = AnalogChannels(s->sdi);
    if (analog.empty())
        return fail("o dispositivo não tem canal analógico");
    if (name.channel.empty()) {
        s->channel = analog.front();
    } else {
        for (sr_channel* ch : analog)
            if (name.channel == ch->name)
                s->channel = ch;
        if (!s->channel) {
            std::string list;
            // Three channels read "A0, A1 ou A2": a comma between names and " ou " before the
            // last.
            for (std::size_t i = 0; i < analog.size(); ++i)
                list += (i == 0 ? "" : i + 1 == analog.size() ? " ou " : ", ") + std::string(analog[i]->name);
            return fail("não há canal \"" + sources::ShortName(name.channel) + "\" (use channel=" + list +
                        ")");
        }
    }
    out.channel = s->channel->name;
    // One channel enabled: the driver makes and sends only what is shown.
    for (GSList* l = Lib().sr_dev_inst_channels_get(s->sdi); l; l = l->next) {
        // Walks the device's full channel list, not just the analog ones, so that digital channels
        // are switched off too.
        auto* ch = static_cast<sr_channel*>(l->data);
        Lib().sr_dev_channel_enable(ch, ch == s->channel);
    }
    // Applied in the order typed, since one setting may affect the next. The first refusal ends
    // the opening.
    for (auto& setting : settings) {
        if (Lib().sr_config_set(s->sdi, nullptr, setting.key, setting.data) != SR_OK)
            return fail(WithLog(
                "o dispositivo não aceita " + sources::ShortName(setting.id + "=" + setting.value), host));
    }
    freeSettings();

    // A device faster by default than anyone looks (the demo device's 200 kHz)
    // is slowed to the highest rate it lists within the limit.
    std::uint64_t rate = SampleRate(driver, s->sdi);
    if (rate > TSigrokSource::kMaxRate && !haveRate) {
        const std::uint64_t slower = HighestRateUpTo(ListedRates(driver, s->sdi), TSigrokSource::kMaxRate);
        if (slower == 0)
            return fail("a taxa de amostragem do dispositivo, " + std::to_string(rate) +
                        " por segundo, é alta demais e ele não oferece nenhuma de até " +
                        std::to_string(TSigrokSource::kMaxRate) + "; o Tensiograf mostra e grava no máximo " +
                        std::to_string(TSigrokSource::kMaxRate) + " medidas por segundo");
        // The reference is sunk so that it can be released after the call; the result is kept in
        // set so that the release comes before a failing return.
        GVariant* data = g_variant_ref_sink(g_variant_new_uint64(slower));
        const bool set = Lib().sr_config_set(s->sdi, nullptr, SR_CONF_SAMPLERATE, data) == SR_OK;
        g_variant_unref(data);
        if (!set)
            return fail(WithLog("o dispositivo não aceita samplerate=" + std::to_string(slower), host));
        // Asked again because the device may settle on a rate other than the requested one; the
        // test below judges what it really uses.
        rate = SampleRate(driver, s->sdi);
    }
    if (rate > TSigrokSource::kMaxRate)
        return fail(RateTooHigh(rate));
    // With rate 0 the pacer publishes samples on arrival. Otherwise the period follows from the
    // rate: 50 per second gives 20000000 ns.
    s->pacer.setRate(double(rate));
    // Known before the first reading, so that a reader waits as long as the
    // device's pace asks; a device without a rate has its period measured.
    if (rate > 0)
        s->state->periodNs.store(std::int64_t(std::llround(1e9 / double(rate))), std::memory_order_relaxed);

    if (Lib().sr_session_new(host.Context(), &s->session) != SR_OK)
        return fail(WithLog("o libsigrok não criou a sessão", host));
    // The callbacks get a bare pointer to the session, so it must live as long as they can be
    // called; the shared pointer in host.sessions helps hold it. They are set before the start, so
    // the first packets are not missed.
    if (Lib().sr_session_dev_add(s->session, s->sdi) != SR_OK ||
        Lib().sr_session_datafeed_callback_add(s->session, &OnPacket, s.get()) != SR_OK ||
        Lib().sr_session_stopped_callback_set(s->session, &OnStopped, s.get()) != SR_OK)
        return fail(WithLog("o libsigrok não preparou a sessão", host));
    if (Lib().sr_session_start(s->session) != SR_OK)
        return fail(WithLog("a aquisição não começou", host));
    s->running = true;
    return true;
}

} // namespace sources::sigrok
