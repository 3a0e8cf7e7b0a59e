#include "sources/SigrokSource.h"

#include "sources/SigrokHost.h"
#include "sources/SigrokLibrary.h"
#include "sources/SigrokOpen.h"
#include "sources/SigrokSession.h"

#include <future>

using namespace sources::sigrok;

std::unique_ptr<TSigrokSource> TSigrokSource::Open(const sources::SourceName& name, std::string& error) {
    std::string why;
    if (!LoadLibsigrok(&why)) {
        error = Unavailable(name.text, "a biblioteca libsigrok não pôde ser carregada (" + why + ")");
        return nullptr;
    }
    Host* host = Host::Get();
    if (!host) {
        error = Unavailable(name.text, "o programa está terminando");
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->state = std::make_shared<sources::SourceState>();
    session->text = name.text;
    session->host = host;
    auto outcome = std::make_shared<OpenOutcome>();
    auto opened = std::make_shared<bool>(false);
    const bool ran = host->Call(
        [host, name, session, outcome, opened] {
            *opened = OpenOnHost(*host, name, session, *outcome);
            // A caller that stopped waiting does not want it any more.
            if (*opened && session->abandoned)
                BeginClose(session);
        },
        G_PRIORITY_HIGH, kOpenTimeout);
    if (!ran) {
        // The open may still finish: then it is closed again, either at its
        // own end (it sees abandoned) or by this task, queued behind it.
        session->abandoned = true;
        auto close = std::make_unique<Task>();
        close->run = [session] {
            if (session->opened)
                BeginClose(session);
        };
        host->Post(std::move(close), G_PRIORITY_HIGH);
        error = Unavailable(name.text, "o libsigrok não respondeu a tempo");
        return nullptr;
    }
    if (!*opened) {
        error = outcome->error;
        return nullptr;
    }
    return std::unique_ptr<TSigrokSource>(
        new TSigrokSource(name, session, outcome->device, outcome->channel));
}

TSigrokSource::TSigrokSource(const sources::SourceName& name, std::shared_ptr<Session> session,
                             std::string device, std::string channel)
    // Readings and the lost state live in the session, which the libsigrok
    // thread may hold a moment longer than this object.
    : TSource(sources::SourceKind::Sigrok, name.text, session->state), session_(std::move(session)),
      device_(std::move(device)), channel_(std::move(channel)) {}

TSigrokSource::~TSigrokSource() {
    Close();
}

void TSigrokSource::Close() noexcept {
    if (!session_)
        return;
    std::shared_ptr<Session> session = std::move(session_);
    Host* host = Host::Get();
    if (!host)
        return; // the process is ending; the host stops every session itself
    try {
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        auto task = std::make_unique<Task>();
        task->run = [session, finished] {
            if (session->finished) {
                finished->set_value();
                return;
            }
            session->onFinished.push_back([finished] { finished->set_value(); });
            BeginClose(session);
        };
        task->onDrop = [finished] { finished->set_value(); };
        if (host->Post(std::move(task), G_PRIORITY_HIGH))
            done.wait_for(kCloseTimeout);
    } catch (...) {
        // Out of memory: the host closes it when the program ends.
    }
}
