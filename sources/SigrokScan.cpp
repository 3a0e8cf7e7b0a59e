// Scanning for libsigrok devices: each driver's scan without options, one
// driver per turn of the libsigrok thread.

#include "sources/SigrokHost.h"
#include "sources/SigrokLibrary.h"
#include "sources/SigrokOpen.h"
#include "sources/SourceScan.h"
#include "sources/Sources.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace sources::sigrok;

struct ScanJob {
    std::vector<sr_dev_driver*> drivers;
    std::size_t next = 0;
    std::vector<sources::FoundSource> found;
    sources::SigrokScanProgress progress;
    std::promise<void> done;
};

void AddDevice(std::vector<sources::FoundSource>& found, sr_dev_driver* driver, sr_dev_inst* sdi,
               bool withConn) {
    const std::vector<sr_channel*> analog = AnalogChannels(sdi);
    if (analog.empty())
        return;
    std::string device = DeviceName(sdi);
    if (device.empty())
        device = driver->longname ? driver->longname : driver->name;
    std::string base = driver->name;
    const char* conn = Lib().sr_dev_inst_connid_get(sdi);
    if (withConn && conn && *conn && !std::strchr(conn, ':'))
        base += std::string(":conn=") + conn;
    for (sr_channel* ch : analog) {
        sources::FoundSource f;
        f.kind = sources::SourceKind::Sigrok;
        if (analog.size() == 1) {
            f.label = device + " (libsigrok)";
            f.text = base;
        } else {
            f.label = device + ", canal " + ch->name + " (libsigrok)";
            f.text = base + ":channel=" + ch->name;
        }
        found.push_back(std::move(f));
    }
}

void ScanStep(Host& host, const std::shared_ptr<ScanJob>& job) {
    if (job->next == 0 && host.Ready())
        for (sr_dev_driver** d = Lib().sr_driver_list(host.Context()); d && *d; ++d)
            job->drivers.push_back(*d);
    if (job->next >= job->drivers.size()) {
        job->done.set_value();
        return;
    }
    sr_dev_driver* driver = job->drivers[job->next++];
    if (job->progress.scanning)
        job->progress.scanning(driver->name);
    const std::size_t before = job->found.size();
    if (host.users[driver] > 0) {
        // A driver in use is not scanned again under its open device; its
        // devices are those already known.
        GSList* known = Lib().sr_dev_list(driver);
        const bool several = g_slist_length(known) > 1;
        for (GSList* l = known; l; l = l->next)
            AddDevice(job->found, driver, static_cast<sr_dev_inst*>(l->data), several);
    } else if (host.InitDriver(driver)) {
        GSList* list;
        {
            const LibsigrokScan knownLeaks;
            list = Lib().sr_driver_scan(driver, nullptr);
        }
        const bool several = g_slist_length(list) > 1;
        for (GSList* l = list; l; l = l->next)
            AddDevice(job->found, driver, static_cast<sr_dev_inst*>(l->data), several);
        g_slist_free(list);
        Lib().sr_dev_clear(driver);
    }
    if (job->progress.found)
        for (std::size_t i = before; i < job->found.size(); ++i)
            job->progress.found(job->found[i]);
    host.TakeLog(); // a driver finding nothing may complain; that is no error here
    // One driver per turn, at low priority: opening a device never waits
    // for more than one driver's scan.
    auto task = std::make_unique<Task>();
    Host* h = &host;
    task->run = [h, job] { ScanStep(*h, job); };
    task->onDrop = [job] { job->done.set_value(); };
    host.Post(std::move(task), G_PRIORITY_LOW);
}

} // namespace

namespace sources {

std::vector<FoundSource> ScanSigrokDevices() {
    return ScanSigrokDevices(SigrokScanProgress{});
}

std::vector<FoundSource> ScanSigrokDevices(const SigrokScanProgress& progress) {
    Host* host = Host::Get();
    if (!host)
        return {};
    auto job = std::make_shared<ScanJob>();
    job->progress = progress;
    std::future<void> done = job->done.get_future();
    auto task = std::make_unique<Task>();
    task->run = [host, job] { ScanStep(*host, job); };
    task->onDrop = [job] { job->done.set_value(); };
    host->Post(std::move(task), G_PRIORITY_LOW);
    done.wait();
    // The job is finished with once done is set: nothing touches it after.
    // Two open devices of one driver without a connection of their own would
    // give the same entries twice.
    std::vector<FoundSource> found;
    for (auto& f : job->found) {
        if (std::none_of(found.begin(), found.end(), [&](const FoundSource& g) { return g.text == f.text; }))
            found.push_back(std::move(f));
    }
    return found;
}

bool HaveSigrok() noexcept {
    return LoadLibsigrok() != nullptr;
}

bool HaveSigrokDriver(std::string_view driver) {
    Host* host = Host::Get();
    if (!host)
        return false;
    const auto& names = host->DriverNames();
    return std::find(names.begin(), names.end(), driver) != names.end();
}

} // namespace sources
