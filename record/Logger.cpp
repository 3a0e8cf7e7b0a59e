#include "record/Logger.h"

#include "broker/Publisher.h"
#include "platform/Application.h"
#include "platform/Signals.h"
#include "sources/SourceName.h"
#include "sources/Sources.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using measure::MonotonicNs;

// Nobody is there to answer a box: whatever a handler reports goes to
// standard error.
class StandardErrorMessages final : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override { PrintError(text); }
    void ShowError(const QString& text) override { PrintError(text); }
};

} // namespace

void PrintError(const QString& text) {
    PrintMessage(service::Priority::Error, text);
}

void PrintMessage(service::Priority priority, const QString& text) {
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    const QByteArray line = service::ForJournal(
        priority, (name.isEmpty() ? text : name + QStringLiteral(": ") + text).toLocal8Bit() + '\n');
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

TLogger::TLogger(logger::Options options) : options_(std::move(options)) {
    recorder_.setStopWait(std::chrono::milliseconds(logger::kStopWaitMs));
    lines_.setScale(options_.range.textFactor, options_.range.fullScale, options_.gain);
    lines_.setRecorder(&recorder_);
    acquisition_.AddSink(&lines_);
}

TLogger::~TLogger() {
    Timer.setEnabled(false);
    recorder_.Stop();
}

int TLogger::Start() {
    acquisition_.setFullScale(options_.range.fullScale);
    if (options_.source) {
        // The source first, as the port: one that cannot be opened leaves no
        // file. A meter on a serial line may take some seconds to answer.
        const std::string name =
            options_.sourceName.empty() ? options_.portName.toLocal8Bit().toStdString() : options_.sourceName;
        sources::ParsedName parsed = sources::ParseSourceName(name);
        parsed.name.remoteCaFile = options_.caFile;
        sources::OpenResult opened =
            parsed.ok ? sources::OpenSource(parsed.name) : sources::OpenResult{nullptr, parsed.error};
        if (!opened.source) {
            PrintError(QString::fromStdString(opened.error));
            return logger::kExitUsage;
        }
        acquisition_.Hold(std::move(opened.source), sources::MonotonicNs());
        if (const int status = StartPublishing(); status != logger::kExitOk) {
            acquisition_.Release().reset();
            acquisition_.TakeNotices();
            return status;
        }
        return StartRecordingAndPublishing();
    }
    // The port first: a port that cannot be claimed leaves no file.
    errno = 0;
    port_.setPort(options_.port);
    if (port_.BaseAddress() == 0) {
        const int error = errno;
        PrintError(QStringLiteral("Porta paralela não disponível, escolha outra."));
        QString why;
        if (options_.port == TPortNumber::None)
            why = QStringLiteral("\"%1\" não é uma porta (LPT1, LPT2 ou LPT3)").arg(options_.portName);
        else if (error != 0)
            why = QString::fromLocal8Bit(std::strerror(error));
        else
            why = QStringLiteral("a porta não existe ou está em uso por outro programa");
        if (!options_.portSource.isEmpty())
            why += QStringLiteral(", lido de %1").arg(options_.portSource);
        PrintError(QStringLiteral("%1: %2.").arg(options_.portName, why));
        return logger::kExitUsage;
    }
    port_.setAutoFeed(options_.range.autoFeed);
    acquisition_.ChoosePort(options_.portName.toStdString());
    if (const int status = StartPublishing(); status != logger::kExitOk) {
        port_.setPort(TPortNumber::None);
        acquisition_.Release().reset();
        return status;
    }
    return StartRecordingAndPublishing();
}

int TLogger::StartRecordingAndPublishing() {
    const int status = StartRecording();
    if (status == logger::kExitOk && publisher_)
        lines_.setPublisher(publisher_.get());
    return status;
}

int TLogger::StartPublishing() {
    if (!options_.publish)
        return logger::kExitOk;
    broker::Publisher::Options o;
    o.address = options_.publishAddress;
    o.passwordFile = options_.passwordFile;
    o.caFile = options_.caFile;
    auto publisher = std::make_unique<broker::Publisher>(o);
    // Told on the publisher's thread; printed from this one, in order.
    publisher->OnEvent = [this](const broker::Event& e) {
        QMetaObject::invokeMethod(
            this, [this, e] { TellPublisher(e); }, Qt::QueuedConnection);
    };
    std::string error;
    if (!publisher->Start(error)) {
        PrintError(QString::fromStdString(error));
        return logger::kExitUsage;
    }
    // Refused credentials or a certificate that does not verify end the
    // logger now; a broker not there is told (by its event) and waited for.
    if (publisher->AwaitFirstOutcome(std::chrono::milliseconds(logger::kPublishWaitMs)) ==
        broker::LinkState::Refused) {
        PrintError(QString::fromStdString(publisher->Message()));
        publisher->Stop(std::chrono::milliseconds(0));
        return logger::kExitUsage;
    }
    // Handed the lines once the recording runs (StartRecording): the broker
    // gets the very lines of the file, from its first.
    publisher_ = std::move(publisher);
    return logger::kExitOk;
}

void TLogger::TellPublisher(const broker::Event& e) {
    if (ended_)
        return;
    QString text = QString::fromStdString(e.message);
    service::Priority priority = service::Priority::Warning;
    switch (e.kind) {
    case broker::Event::Kind::Connected:
        // Said when the broker comes back, not at every start.
        if (!toldAway_)
            return;
        toldAway_ = false;
        priority = service::Priority::Info;
        break;
    case broker::Event::Kind::Unreachable:
        toldAway_ = true;
        break;
    case broker::Event::Kind::Refused:
        text += QStringLiteral(" A gravação segue sem publicar.");
        priority = service::Priority::Error;
        break;
    default:
        break;
    }
    PrintMessage(priority, text);
}

int TLogger::StartRecording() {
    const auto release = [this] {
        port_.setPort(TPortNumber::None);
        acquisition_.Release().reset();
        acquisition_.TakeNotices();
        if (publisher_) {
            lines_.setPublisher(nullptr);
            publisher_->Stop(std::chrono::milliseconds(0));
            publisher_.reset();
        }
    };
    if (!recorder_.Start(options_.file, /*regularFileOnly=*/false, /*replace=*/options_.force)) {
        release();
        switch (recorder_.StartRefusal()) {
        case TRecorder::Refusal::Exists:
            PrintError(recorder_.Error() + QStringLiteral(" Para substituí-lo, use --force."));
            return logger::kExitUsage;
        case TRecorder::Refusal::InUse:
            PrintError(recorder_.Error());
            return logger::kExitUsage;
        case TRecorder::Refusal::None:
            break;
        }
        PrintError(recorder_.Error());
        return logger::kExitWriteError;
    }
    if (options_.seconds > 0)
        deadlineNs_ = MonotonicNs() + std::int64_t(options_.seconds * 1e9);
    Timer.setInterval(options_.interval * 10);
    Timer.setOnTimer([this] { Tick(); });
    statusFile_ = recorder_.File();
    service_.Ready(QStringLiteral("Gravando %1").arg(Where()));
    service_.Tick(MonotonicNs());
    return logger::kExitOk;
}

void TLogger::Tick() {
    if (ended_)
        return;
    // The port is read once, or the source's new readings taken: each
    // reading is one line, in the file and to the broker (lines_).
    const acquisition::Sample& s = acquisition_.Tick(sources::MonotonicNs());
    if (s.have)
        hadReading_ = true;
    // Alive as long as the ticks come; the status follows a file per day,
    // looked at once a second.
    const std::int64_t now = MonotonicNs();
    service_.Tick(now);
    if (service_.Active() && now - statusCheckNs_ >= 1'000'000'000) {
        statusCheckNs_ = now;
        if (QByteArray file = recorder_.File(); file != statusFile_) {
            statusFile_ = std::move(file);
            service_.Status(QStringLiteral("Gravando %1").arg(Where()));
        }
    }
    if (lines_.TakeRecordingFailure()) {
        End(logger::kExitWriteError); // the recording ended on its own: End tells why
        return;
    }
    if (const char* value = lines_.TakeUnpublishable())
        PrintWarning(QStringLiteral("Uma medida gravada não foi publicada: o valor \"%1\" não cabe numa "
                                    "mensagem (mais de 31 caracteres). As próximas assim também não.")
                         .arg(QString::fromUtf8(value)));
    if (acquisition_.HasNotices())
        TellNotices();
    if (deadlineNs_ != 0 && MonotonicNs() >= deadlineNs_)
        End(logger::kExitOk);
}

void TLogger::TellNotices() {
    for (const acquisition::Notice& n : acquisition_.TakeNotices()) {
        QString text = QString::fromStdString(n.text);
        if (n.kind == acquisition::Notice::Lost)
            text += QStringLiteral(" A gravação segue sem medidas até o fim.");
        PrintWarning(text);
    }
}

int TLogger::End(int status) {
    if (ended_)
        return status;
    Timer.setEnabled(false);
    service_.Stopping(QStringLiteral("Terminando a gravação %1").arg(Where()));
    // A source's readings that came since the last tick are the run's too
    // (the port gives its readings on the ticks alone).
    if (recorder_.Recording() && acquisition_.Source()) {
        acquisition_.Tick(sources::MonotonicNs());
        if (acquisition_.Last().have)
            hadReading_ = true;
    }
    ended_ = true;
    lines_.setPublisher(nullptr);
    if (!recorder_.Stop()) {
        // A reader at the other end of a pipe that has had enough (| head)
        // ends the recording as a signal would, whenever it went.
        if (recorder_.ErrorNumber() == EPIPE) {
            status = logger::kExitOk;
        } else {
            PrintError(recorder_.Error());
            status = logger::kExitWriteError;
        }
    }
    port_.setPort(TPortNumber::None);
    std::unique_ptr<TSource> source = acquisition_.Release();
    if (source)
        source->Close();
    TellNotices();
    // Every reading recorded has been handed over: what the broker did not
    // take by now is told. The status stays the recording's.
    if (publisher_) {
        if (!publisher_->Stop())
            PrintError(QString::fromStdString(publisher_->Message()));
    }
    // A run whose source gave no reading at all did not do its job,
    // whatever ended it.
    if (status == logger::kExitOk && !hadReading_) {
        PrintError(
            QStringLiteral("Nenhuma medida foi gravada %1: a fonte %2 não deu nenhuma leitura.")
                .arg(Where(), QString::fromStdString(sources::ShortName(
                                  options_.source ? (options_.sourceName.empty()
                                                         ? options_.portName.toLocal8Bit().toStdString()
                                                         : options_.sourceName)
                                                  : options_.portName.toStdString()))));
        status = logger::kExitWriteError;
    }
    if (OnEnd)
        OnEnd(status);
    return status;
}

QString TLogger::Where() const {
    return recorder_.Path() == "-" ? QStringLiteral("na saída padrão")
                                   : QStringLiteral("em \"%1\"").arg(recorder_.FileName());
}

int RunLogger(const logger::Options& options) {
    StandardErrorMessages toStandardError;
    tg::MessageSink* previous = tg::SetMessageSink(&toStandardError);
    // A closed pipe is an error of write(2), not a signal that ends the
    // program before the port is released.
    std::signal(SIGPIPE, SIG_IGN);

    int status = logger::kExitOk;
    {
        TLogger run(options);
        status = run.Start();
        if (status == logger::kExitOk) {
            run.OnEnd = [&status](int s) {
                status = s;
                QCoreApplication::exit(s);
            };
            tg::EndOnSignals(&run, [&run](int) { run.End(logger::kExitOk); });
            QCoreApplication::exec();
            tg::StopEndingOnSignals();
            run.End(status);
        }
    }
    tg::SetMessageSink(previous);
    return status;
}
