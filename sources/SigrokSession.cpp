/*
 * Turns the analog packets of one channel into readings and takes a device session from running to
 * closed. OnPacket picks out the channel's samples and gives them to the pacer; while samples wait
 * there, a timer on the host's main context calls PacerTick. A session ends through OnStopped,
 * BeginClose or the last tick, and these lead to Finish, which releases the device, takes the
 * session off the host's list and runs its onFinished callbacks. The flags running, closing, ended
 * and finished choose the route, so their order of change matters.
 */
#include "sources/SigrokSession.h"

#include "sources/SigrokLibrary.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace sources::sigrok {

// ---- Readings from libsigrok's packets

namespace {

struct UnitName {
    int unit;
    const char* text;
};
// Texts for Reading::unit. An empty text here gives the same result as a unit that is not listed.
constexpr UnitName kUnits[] = {
    {SR_UNIT_VOLT, "V"},
    {SR_UNIT_AMPERE, "A"},
    {SR_UNIT_OHM, "\u03a9"},
    {SR_UNIT_FARAD, "F"},
    {SR_UNIT_KELVIN, "K"},
    {SR_UNIT_CELSIUS, "\u00b0C"},
    {SR_UNIT_FAHRENHEIT, "\u00b0F"},
    {SR_UNIT_HERTZ, "Hz"},
    {SR_UNIT_PERCENTAGE, "%"},
    {SR_UNIT_BOOLEAN, ""},
    {SR_UNIT_SECOND, "s"},
    {SR_UNIT_SIEMENS, "S"},
    {SR_UNIT_DECIBEL_MW, "dBm"},
    {SR_UNIT_DECIBEL_VOLT, "dBV"},
    {SR_UNIT_UNITLESS, ""},
    {SR_UNIT_DECIBEL_SPL, "dB"},
    {SR_UNIT_CONCENTRATION, ""},
    {SR_UNIT_REVOLUTIONS_PER_MINUTE, "RPM"},
    {SR_UNIT_VOLT_AMPERE, "VA"},
    {SR_UNIT_WATT, "W"},
    {SR_UNIT_WATT_HOUR, "Wh"},
    {SR_UNIT_METER_SECOND, "m/s"},
    {SR_UNIT_HECTOPASCAL, "hPa"},
    {SR_UNIT_HUMIDITY_293K, "%rF"},
    {SR_UNIT_DEGREE, "\u00b0"},
    {SR_UNIT_HENRY, "H"},
    {SR_UNIT_GRAM, "g"},
    {SR_UNIT_CARAT, "ct"},
    {SR_UNIT_OUNCE, "oz"},
    {SR_UNIT_TROY_OUNCE, "oz t"},
    {SR_UNIT_POUND, "lb"},
    {SR_UNIT_PENNYWEIGHT, "dwt"},
    {SR_UNIT_GRAIN, "gr"},
    {SR_UNIT_TAEL, "tael"},
    {SR_UNIT_MOMME, "momme"},
    {SR_UNIT_TOLA, "tola"},
    {SR_UNIT_PIECE, "pcs"},
};

struct FlagName {
    unsigned flag;
    const char* text;
};
// The order of the rows is the order of the words in the qualifier, whatever the bit values are.
constexpr FlagName kFlags[] = {
    {SR_MQFLAG_AC, "AC"},
    {SR_MQFLAG_DC, "DC"},
    {SR_MQFLAG_RMS, "RMS"},
    {SR_MQFLAG_DIODE, "DIODE"},
    {SR_MQFLAG_HOLD, "HOLD"},
    {SR_MQFLAG_MAX, "MAX"},
    {SR_MQFLAG_MIN, "MIN"},
    {SR_MQFLAG_AUTORANGE, "AUTO"},
    {SR_MQFLAG_RELATIVE, "REL"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_A, "dBA"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_C, "dBC"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_Z, "dBZ"},
    {SR_MQFLAG_SPL_FREQ_WEIGHT_FLAT, "FLAT"},
    {SR_MQFLAG_SPL_TIME_WEIGHT_S, "S"},
    {SR_MQFLAG_SPL_TIME_WEIGHT_F, "F"},
    {SR_MQFLAG_SPL_LAT, "LAT"},
    {SR_MQFLAG_SPL_PCT_OVER_ALARM, "%oA"},
    {SR_MQFLAG_AVG, "AVG"},
    {SR_MQFLAG_REFERENCE, "REF"},
    {SR_MQFLAG_UNSTABLE, "UNSTABLE"},
    {SR_MQFLAG_FOUR_WIRE, "4WIRE"},
};

// Searches both tables in a line: one unit is chosen, while the texts of all flags set are joined
// by spaces, so DC with AUTORANGE gives "DC AUTO". The packet's meaning must not be null; OnPacket
// checks that first.
void DescribePacket(const sr_datafeed_analog& analog, sources::Reading& r) {
    const char* unit = "";
    for (const auto& u : kUnits)
        if (u.unit == int(analog.meaning->unit))
            unit = u.text;
    sources::SetText(r.unit, unit);
    char qualifier[64] = "";
    std::size_t length = 0;
    for (const auto& f : kFlags) {
        if ((unsigned(analog.meaning->mqflags) & f.flag) == 0)
            continue;
        const int n =
            std::snprintf(qualifier + length, sizeof qualifier - length, "%s%s", length ? " " : "", f.text);
        // snprintf returns the length it wanted, not what it wrote. Stopping before length is
        // advanced keeps it inside the buffer; otherwise the size left would wrap round on the
        // next turn.
        if (n < 0 || std::size_t(n) >= sizeof qualifier - length)
            break;
        length += std::size_t(n);
    }
    sources::SetText(r.qualifier, qualifier);
    // Without an encoding no digits are claimed, and a negative count becomes 0.
    const int digits = analog.encoding ? analog.encoding->digits : 0;
    r.digits = std::clamp(digits, 0, 9);
    r.raw = sources::Reading::kNoRaw;
}

// The session held by the host, as a task must hold it; nullptr once
// finished.
std::shared_ptr<Session> Held(Session& s) {
    // Callbacks carry a bare Session*, so the owning pointer is looked up in the host's list.
    for (const auto& held : s.host->sessions)
        if (held.get() == &s)
            return held;
    return nullptr;
}

// Finish is queued, not called, because the caller is still working on the session and Finish may
// drop the list's reference to it. The task's own copy keeps it alive until then.
void PostFinish(Session& s) {
    if (auto held = Held(s)) {
        auto task = std::make_unique<Task>();
        task->run = [held] { Finish(held); };
        s.host->Post(std::move(task), G_PRIORITY_DEFAULT);
    }
}

gboolean PacerTick(gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (s->pacer.Tick(*s->state, sources::MonotonicNs()))
        return G_SOURCE_CONTINUE;
    // Only our own reference is dropped here: returning G_SOURCE_REMOVE makes GLib destroy the
    // source. The null pointer lets OnPacket start a new timer for later samples.
    g_source_unref(s->timer);
    s->timer = nullptr;
    if (s->ended) {
        // The last sample is out: only now is the source lost, so that a
        // reader who sees Lost() and then takes Latest() gets the last one.
        s->state->MarkLost(s->endReason.c_str());
        PostFinish(*s);
    }
    return G_SOURCE_REMOVE;
}

void StopTimer(Session& s) {
    if (s.timer) {
        // Destroying detaches the source from its context, so PacerTick is not called again with
        // this session; the unref then gives up our reference.
        g_source_destroy(s.timer);
        g_source_unref(s.timer);
        s.timer = nullptr;
    }
}

} // namespace

void OnPacket(const sr_dev_inst*, const sr_datafeed_packet* packet, void* data) {
    auto* s = static_cast<Session*>(data);
    if (s->closing || packet->type != SR_DF_ANALOG)
        return;
    const auto& analog = *static_cast<const sr_datafeed_analog*>(packet->payload);
    if (!analog.meaning || analog.num_samples == 0)
        return;
    // Our channel's place among the packet's channels; samples are
    // interleaved when there are several.
    int index = -1, count = 0;
    // After the loop count is the number of channels in the packet: with ours second of three,
    // index is 1 and count 3.
    for (GSList* l = analog.meaning->channels; l; l = l->next, ++count)
        if (l->data == s->channel)
            index = count;
    if (index < 0)
        return;
    // num_samples is per channel, so 4 samples of 3 channels need room for 12 floats. The buffer
    // only grows and is reused from packet to packet.
    const std::size_t total = std::size_t(analog.num_samples) * std::size_t(count);
    if (s->floats.size() < total)
        s->floats.resize(total);
    if (Lib().sr_analog_to_float(&analog, s->floats.data()) != SR_OK) {
        s->state->Skip("amostras que o libsigrok não converteu em números");
        return;
    }
    s->samples.resize(analog.num_samples);
    // With index 1 and count 3 this takes floats 1, 4, 7 and 10.
    for (std::size_t i = 0; i < analog.num_samples; ++i)
        s->samples[i] = s->floats[i * std::size_t(count) + std::size_t(index)];
    sources::Reading meta;
    DescribePacket(analog, meta);
    s->pacer.Add(s->samples.data(), s->samples.size(), meta, *s->state, sources::MonotonicNs());
    // One timer at a time. It holds a bare pointer to the session, which is why Finish stops it
    // before letting go of the session.
    if (s->pacer.Waiting() && !s->timer) {
        s->timer = g_timeout_source_new(s->pacer.PeriodMs());
        g_source_set_callback(s->timer, &PacerTick, s, nullptr);
        g_source_attach(s->timer, s->host->Main());
    }
}

void OnStopped(void* data) {
    auto* s = static_cast<Session*>(data);
    // Cleared first, so that a later BeginClose does not ask a stopped session to stop again.
    s->running = false;
    if (!s->closing) {
        // It ended on its own (a finite limit_samples or limit_msec, or the
        // device stopped): the samples still waiting are shown at the
        // device's pace first, then the source is lost.
        s->endReason = "O dispositivo " + sources::ShortName(s->text) + " parou de enviar medidas";
        const std::string log = s->host->TakeLog();
        s->endReason += log.empty() ? "." : " (libsigrok: " + log + ").";
        s->ended = true;
        // With samples still waiting, PacerTick marks the source lost after the last of them.
        if (!s->pacer.Waiting())
            s->state->MarkLost(s->endReason.c_str());
    }
    // Tidied up outside libsigrok's own call: the device is closed at once,
    // so that it can be opened again; a session still showing its last
    // samples is finished when they are out.
    if (auto held = Held(*s)) {
        auto task = std::make_unique<Task>();
        task->run = [held] {
            // Decided when the task runs, not when it is queued: by then the timer may have ended
            // or the owner may have asked to close. After Release alone, the last PacerTick posts
            // the Finish.
            if (held->timer && !held->closing)
                Release(*held);
            else
                Finish(held);
        };
        s->host->Post(std::move(task), G_PRIORITY_DEFAULT);
    }
}

// In this order: the session still points at its device until it is
// destroyed, and clearing frees the device.
void Release(Session& s) {
    if (s.session) {
        // The callbacks go first, so that nothing reported during the destroy reaches OnPacket or
        // OnStopped.
        Lib().sr_session_datafeed_callback_remove_all(s.session);
        Lib().sr_session_stopped_callback_set(s.session, nullptr, nullptr);
        Lib().sr_session_destroy(s.session);
        s.session = nullptr;
    }
    if (s.opened) {
        Lib().sr_dev_close(s.sdi);
        s.opened = false;
        // Clearing a driver frees its device instances, also those of other sessions. With two
        // sessions on one driver the count goes from 2 to 1 and nothing is cleared; the second
        // release clears. The opened flag makes each session count down once.
        if (--s.host->users[s.driver] == 0)
            Lib().sr_dev_clear(s.driver);
    }
}

void Finish(const std::shared_ptr<Session>& s) {
    // Several routes may each queue a Finish for the same session; the first does the work.
    if (s->finished)
        return;
    s->finished = true;
    StopTimer(*s);
    Release(*s);
    Host& host = *s->host;
    // s must not refer to an element of host.sessions itself, since the erase moves and destroys
    // those; callers pass a copy.
    host.sessions.erase(std::remove(host.sessions.begin(), host.sessions.end(), s), host.sessions.end());
    // Run last, when the device is already closed, because a caller in Close() may be waiting on
    // them. Moving them out first means each runs once.
    auto waiting = std::move(s->onFinished);
    for (auto& f : waiting)
        f();
}

void BeginClose(const std::shared_ptr<Session>& s) {
    // Set before the stop, so that OnStopped does not take a wanted stop for a lost device.
    s->closing = true;
    if (s->finished)
        return;
    // When the stop is accepted, OnStopped queues the Finish. A session that is not running, or
    // whose stop is refused, gets no such notice and is finished at once.
    if (s->running && Lib().sr_session_stop(s->session) == SR_OK)
        return;
    Finish(s);
}

void StopAllOnHost(Host& host) {
    // A copy, because BeginClose may finish a session and erase it from the list during the loop.
    const auto sessions = host.sessions;
    for (const auto& s : sessions)
        BeginClose(s);
    // Let the drivers stop, within limits.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!host.sessions.empty() && Clock::now() < deadline) {
        // The context is run by hand so that the timers and callbacks that end the sessions still
        // get their turn. FALSE keeps it from blocking, so the deadline is looked at again at
        // least after each short sleep.
        if (!g_main_context_iteration(host.Main(), FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Sessions that did not stop within the two seconds are finished without waiting for
    // libsigrok's notice.
    const auto left = host.sessions;
    for (const auto& s : left)
        Finish(s);
}

} // namespace sources::sigrok
