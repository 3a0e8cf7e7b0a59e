/*
 * Publishes measurements to an MQTT broker. The dialog's fields go to Start, which builds a
 * broker::Publisher and gives the window's line sink a raw pointer to it. Events raised on the
 * publisher's thread are queued to the window's thread, where Told turns them into state text and
 * message boxes. To stop, the sink lets go first, then LetGo ends and deletes the publisher, on a
 * helper thread if one can be started, so the window need not wait. Restore and Save carry the
 * address and CA file through the settings file.
 */
#include "app/Publishing.h"

#include "acquisition/Acquisition.h"
#include "broker/Address.h"
#include "broker/Publisher.h"
#include "platform/Application.h"
#include "platform/storage/IniFile.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string.h>
#include <system_error>

const QString TPublishing::kSection = QStringLiteral("Publicacao");

namespace {

// These key names, with kSection, are what Restore looks up, so changing one makes settings
// already saved unreadable.
const QString kAddressKey = QStringLiteral("Endereco");
const QString kCaFileKey = QStringLiteral("ArquivoCA");
// Serves both as the dialog label's first text and as stateText_ whenever no publisher is held, so
// the two agree before the first UpdateDialog.
const QString kNotPublishing = QStringLiteral("Não publica.");

} // namespace

// ---- The dialog

TPublishDialog::TPublishDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogoPublicar"));
    setWindowTitle(QStringLiteral("Publicar medidas"));
    CreateControls();
}

void TPublishDialog::CreateControls() {
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("Grade"));
    const auto label = [this](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    const auto edit = [this](const char* name, const QString& placeholder) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setPlaceholderText(placeholder);
        e->setMinimumWidth(360);
        return e;
    };
    const auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text
        // field would then click one of them.
        b->setAutoDefault(false);
        return b;
    };

    // The broker: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...
    LabelEndereco = label("LabelEndereco", QStringLiteral("&Endereço:"));
    EditEndereco = edit("EditEndereco", QStringLiteral("mqtt://usuario@broker.local/lab/bancada1"));
    // The password, for this session only.
    LabelSenha = label("LabelSenha", QStringLiteral("&Senha:"));
    EditSenha = edit("EditSenha", QStringLiteral("vazia: a de TENSIOGRAF_MQTT_PASSWORD, se houver"));
    EditSenha->setEchoMode(QLineEdit::Password);
    EditSenha->setToolTip(QStringLiteral("Guardada só na memória, nesta sessão; nunca é gravada."));
    // The authorities an mqtts broker's certificate is checked against.
    LabelCA = label("LabelCA", QStringLiteral("&Autoridades (CA):"));
    EditCA = edit("EditCA", QStringLiteral("vazio: as do sistema (só para mqtts://)"));
    BotaoCA = button("BotaoCA", QStringLiteral("..."));
    BotaoCA->setToolTip(QStringLiteral("Escolher o arquivo de autoridades (PEM)"));
    // How the link stands.
    LabelEstado = label("LabelEstado", kNotPublishing);
    LabelEstado->setWordWrap(true);
    LabelEstado->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BotaoPublicar = button("BotaoPublicar", QStringLiteral("&Publicar"));
    BotaoParar = button("BotaoParar", QStringLiteral("Pa&rar"));
    BotaoFechar = button("BotaoFechar", QStringLiteral("&Fechar"));

    // The & in a label's caption works as an access key only through a buddy: Alt+E moves the
    // focus to EditEndereco.
    LabelEndereco->setBuddy(EditEndereco);
    LabelSenha->setBuddy(EditSenha);
    LabelCA->setBuddy(EditCA);
    grid->addWidget(LabelEndereco, 0, 0);
    grid->addWidget(EditEndereco, 0, 1, 1, 2);
    grid->addWidget(LabelSenha, 1, 0);
    grid->addWidget(EditSenha, 1, 1, 1, 2);
    grid->addWidget(LabelCA, 2, 0);
    grid->addWidget(EditCA, 2, 1);
    grid->addWidget(BotaoCA, 2, 2);
    grid->addWidget(LabelEstado, 3, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BotaoPublicar);
    buttons->addWidget(BotaoParar);
    buttons->addWidget(BotaoFechar);
    grid->addLayout(buttons, 4, 0, 1, 3);

    setTabOrder(EditEndereco, EditSenha);
    setTabOrder(EditSenha, EditCA);
    setTabOrder(EditCA, BotaoCA);
    setTabOrder(BotaoCA, BotaoPublicar);
    setTabOrder(BotaoPublicar, BotaoParar);
    setTabOrder(BotaoParar, BotaoFechar);
}

// ---- Publishing

TPublishing::TPublishing(QWidget* window, TLineSink& lines)
    : QObject(window), window_(window), lines_(lines), stateText_(kNotPublishing) {}

// Runs on the window's thread and waits for all stopping work, since the helper threads still use
// this object to queue their last call.
TPublishing::~TPublishing() {
    // The field's text, wiped: the field lets go of it, and the one copy
    // left is overwritten in place.
    if (dialog_) {
        QString text = dialog_->EditSenha->text();
        dialog_->EditSenha->clear();
        text.fill(QChar(0));
    }
    // The window's lines let go of the publisher before its members went
    // (lines_ is one of them): only the publishers are left to stop.
    if (publisher_)
        publisher_->Stop(std::chrono::milliseconds(StopWaitMs));
    // A helper thread posts its final call without waiting for it, so joining here cannot
    // deadlock. Calls still queued are dropped by Qt along with this object, so their texts are
    // not shown.
    for (auto& [generation, thread] : stopping_)
        thread.join();
}

// Tells of an unpublishable value once per started publisher. unpublishablePending_ covers the
// time until the queued call runs, toldUnpublishable_ the time after it, until Start clears it.
// The box is queued so that the caller is not held up while it is open.
void TPublishing::Unpublishable(const char* value) noexcept {
    if (toldUnpublishable_ || unpublishablePending_)
        return;
    (void)value;
    unpublishablePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            unpublishablePending_ = false;
            toldUnpublishable_ = true;
            tg::Guard([this] {
                Tell(QStringLiteral("Uma medida não foi publicada: o seu valor não cabe numa mensagem "
                                    "(mais de 31 caracteres). As próximas assim também não."));
            });
        },
        Qt::QueuedConnection);
}

// Returns true once a new publisher is running. The address and CA checks come before Stop, so a
// mistyped address leaves a running publisher alone; a failure further down happens after the old
// one has gone.
bool TPublishing::Start(const QString& address, const QString& caFile, const QString& password) {
    broker::Publisher::Options o;
    std::string error;
    if (!broker::ParseAddress(address.toStdString(), o.address, error)) {
        tg::ShowMessage(QString::fromStdString(error));
        return false;
    }
    if (!caFile.isEmpty() && !o.address.tls) {
        tg::ShowMessage(QStringLiteral("As autoridades (CA) só valem para um endereço mqtts://."));
        return false;
    }
    Stop();
    address_ = address;
    caFile_ = caFile;
    {
        // The one copy in UTF-8, wiped once taken.
        QByteArray utf8 = password.toUtf8();
        password_.Assign(utf8.constData(), std::size_t(utf8.size()));
        ::explicit_bzero(utf8.data(), std::size_t(utf8.size()));
    }
    o.caFile = caFile.toStdString();
    // With an empty password havePassword is left as Options sets it, so an empty field is not
    // passed on as a password the user gave.
    if (!password_.empty()) {
        o.password = password_;
        o.havePassword = true;
    }
    auto publisher = std::make_unique<broker::Publisher>(std::move(o));
    // Told on the publisher's thread; handled on this one, in order.
    const std::uint64_t generation = ++generation_;
    // Set before Start so that no early event is missed. The event is captured by value because
    // the queued call runs after this callback has returned.
    publisher->OnEvent = [this, generation](const broker::Event& e) {
        QMetaObject::invokeMethod(
            this, [this, e, generation] { tg::Guard([&] { Told(e, generation); }); }, Qt::QueuedConnection);
    };
    if (!publisher->Start(error)) {
        tg::ShowMessage(QString::fromStdString(error));
        return false;
    }
    toldUnpublishable_ = false;
    // Ownership is taken before the sink gets its raw pointer, and only after Start has succeeded,
    // so a publisher that failed to start never receives lines.
    publisher_ = std::move(publisher);
    lines_.setPublisher(publisher_.get());
    SetState(QString::fromStdString(publisher_->Message()));
    return true;
}

void TPublishing::Stop() {
    if (!publisher_)
        return;
    // The sink must drop its raw pointer before LetGo, which may delete the publisher at once.
    lines_.setPublisher(nullptr);
    LetGo(std::move(publisher_), StopWaitMs);
    // Comes after the move out of publisher_, because UpdateDialog disables the stop button by
    // finding that pointer null.
    SetState(kNotPublishing);
}

// Takes over a publisher and ends it without blocking the window. The serial names the helper
// thread in stopping_, so that the queued call can find, join and erase it; several publishers may
// be stopping at the same time.
void TPublishing::LetGo(std::unique_ptr<broker::Publisher> publisher, int waitMs) {
    const std::uint64_t serial = ++stopSerial_;
    broker::Publisher* p = publisher.get();
    const auto stop = [this, p, waitMs, serial] {
        // Stop's false result means something was left over. The text saying so is copied before
        // the delete, as it belongs to the publisher.
        const bool whole = p->Stop(std::chrono::milliseconds(waitMs));
        const QString left = whole ? QString() : QString::fromStdString(p->Message());
        delete p;
        // Back on the window's thread: the thread is joined, what was left told.
        QMetaObject::invokeMethod(
            this,
            [this, serial, left] {
                // The entry is absent when stop ran without a thread. Otherwise it is already in
                // place: this call runs on the window's thread, which returns to its event loop
                // only after emplace.
                const auto it = stopping_.find(serial);
                if (it != stopping_.end()) {
                    it->second.join();
                    stopping_.erase(it);
                }
                if (!left.isEmpty())
                    tg::Guard([&] { Tell(left); });
            },
            Qt::QueuedConnection);
    };
    try {
        stopping_.emplace(serial, std::thread(stop));
        // The running thread now deletes the publisher through p, so the unique_ptr must give it
        // up. If the thread could not be created, the handler does the same before calling stop
        // directly.
        publisher.release();
    } catch (const std::system_error&) {
        // No thread to spare: stopped here, as it had to be.
        publisher.release();
        stop();
    }
}

void TPublishing::Told(const broker::Event& e, std::uint64_t generation) {
    // Both tests are needed. After a Stop generation_ is unchanged but publisher_ is null; after a
    // restart publisher_ is set but the number differs. For example, an event queued by publisher
    // 1 is dropped once publisher 2 has raised generation_ to 2.
    if (!publisher_ || generation != generation_)
        return; // stopped meanwhile: another publisher's, or none's
    const QString text = QString::fromStdString(e.message);
    switch (e.kind) {
    case broker::Event::Kind::Connected:
        SetState(text);
        break;
    case broker::Event::Kind::Unreachable:
        SetState(text);
        Tell(text);
        break;
    case broker::Event::Kind::Refused: {
        // Not tried again: publishing ends here.
        lines_.setPublisher(nullptr);
        // No wait is granted here, unlike in Stop. Moving publisher_ out also makes Told ignore
        // further events from this publisher.
        LetGo(std::move(publisher_), 0);
        SetState(text + QStringLiteral(" A publicação parou."));
        Tell(text + QStringLiteral(" A publicação parou."));
        break;
    }
    default:
        Tell(text);
        break;
    }
}

void TPublishing::SetState(const QString& text) {
    stateText_ = text;
    UpdateDialog();
}

// Shows texts one box at a time. A call arriving while a box is open only adds to pending_ and
// returns; the outer loop shows it next. Three texts arriving during one box thus appear together
// in a single box of three lines.
void TPublishing::Tell(const QString& text) {
    pending_.append(text);
    if (telling_)
        return;
    telling_ = true;
    while (!pending_.isEmpty()) {
        const QString all = pending_.join(QChar(u'\n'));
        pending_.clear();
        tg::ShowMessage(all);
    }
    telling_ = false;
}

void TPublishing::UpdateDialog() {
    if (!dialog_)
        return;
    dialog_->LabelEstado->setText(stateText_);
    dialog_->BotaoParar->setEnabled(publisher_ != nullptr);
}

void TPublishing::ShowDialog() {
    // The dialog is built once and kept, so the stored values fill its fields on the first opening
    // only; later openings show what the user last typed.
    if (!dialog_) {
        dialog_ = new TPublishDialog(window_);
        dialog_->EditEndereco->setText(address_);
        dialog_->EditCA->setText(caFile_);
        dialog_->EditSenha->setText(QString::fromUtf8(password_.c_str(), qsizetype(password_.size())));
        TPublishDialog* d = dialog_;
        connect(d->BotaoPublicar, &QPushButton::clicked, this, [this, d] {
            tg::Guard([&] {
                // Address and CA file are trimmed, but the password is passed as typed, since
                // spaces may belong to it.
                Start(d->EditEndereco->text().trimmed(), d->EditCA->text().trimmed(), d->EditSenha->text());
            });
        });
        connect(d->BotaoParar, &QPushButton::clicked, this, [this] { tg::Guard([&] { Stop(); }); });
        connect(d->BotaoFechar, &QPushButton::clicked, d, &QDialog::close);
        connect(d->BotaoCA, &QPushButton::clicked, this, [d] {
            const QString file = QFileDialog::getOpenFileName(
                d, QStringLiteral("Autoridades (CA)"), d->EditCA->text(),
                QStringLiteral("Certificados PEM (*.pem *.crt);;Todos os arquivos (*)"));
            if (!file.isEmpty())
                d->EditCA->setText(file);
        });
    }
    UpdateDialog();
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

// Only loads the values; publishing does not begin until Start is called.
void TPublishing::Restore(const TIniFile& ini) {
    address_ = ini.ReadString(kSection, kAddressKey, QString());
    caFile_ = ini.ReadString(kSection, kCaFileKey, QString());
}

void TPublishing::Save(TIniFile& ini) const {
    // A file that never had the section gets none while nothing is set.
    const QString missing = QStringLiteral("\x01");
    // Tells an absent key from an empty one: a stored empty address reads back as "", which
    // differs from the marker, so had is true and a cleared setting is still written.
    const bool had = ini.ReadString(kSection, kAddressKey, missing) != missing ||
                     ini.ReadString(kSection, kCaFileKey, missing) != missing;
    if (!had && address_.isEmpty() && caFile_.isEmpty())
        return;
    ini.WriteString(kSection, kAddressKey, address_);
    ini.WriteString(kSection, kCaFileKey, caFile_);
}
