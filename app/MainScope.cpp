#include "app/MainScope.h"

#include "app/Recording.h"
#include "app/SourceOpener.h"
#include "app/about/About.h"
#include "led/ALed.h"
#include "measure/Measurement.h"
#include "platform/Application.h"
#include "platform/Beep.h"
#include "platform/Frame.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/Label.h"
#include "platform/controls/RxSlider.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/SpinEdit.h"
#include "platform/controls/TrackBar.h"
#include "platform/storage/FormStorage.h"
#include "scope/Scope.h"
#include "sources/Source.h"
#include "sources/Sources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QShowEvent>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstring>

TMainScope::TMainScope(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainScope"));
    const QString point = QLocale().decimalPoint();
    decimalSeparator_ = point.isEmpty() ? QChar(u'.') : point.front();
    CreateControls();
    SourceOpener = new TSourceOpener(this);
    SourceOpener->OnOpened = [this](std::unique_ptr<TSource> source, const std::string& error) {
        tg::Guard([&] { SourceOpened(std::move(source), error); });
    };
    // Room for any reading's text, so that making one never allocates.
    for (QString& text : sourceTexts_)
        text.reserve(2 * measure::kValueTextSize);
    BindEvents();
    qApp->installEventFilter(this);
    tg::Guard([this] { FormCreate(this); });
}

TMainScope::~TMainScope() {
    qApp->removeEventFilter(this);
    FormStorage1->FormDestroying();
    // No handler of this window may run while its controls are being freed
    // (focus moving between dying controls fires their events).
    Scope1->setActive(false);
    UnbindEvents();
    SourceOpener->OnOpened = nullptr;
    SourceOpener->Release(std::move(Source));
}

void TMainScope::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (e->spontaneous())
        return;
    inShow_ = true;
    tg::Guard([this] { FormShow(this); });
    inShow_ = false;
    if (endSession_)
        EndSession();
}

namespace {

// Where messages go once the session is ending.
class StandardErrorMessages final : public tg::MessageSink {
public:
    void ShowMessage(const QString& text) override { Print(text); }
    void ShowError(const QString& text) override { Print(text); }

private:
    static void Print(const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(tg::ApplicationTitle()), qPrintable(text));
    }
};

} // namespace

void TMainScope::EndSession() {
    static StandardErrorMessages toStandardError;
    if (!endSession_) {
        endSession_ = true;
        tg::SetMessageSink(&toStandardError);
    }
    // Each open box ends its own nested event loop as it closes.
    for (QWidget* box = QApplication::activeModalWidget(); box && box != this;) {
        if (!box->close())
            break;
        QWidget* next = QApplication::activeModalWidget();
        if (next == box)
            break;
        box = next;
    }
    // Closing a window from inside its own show would leave it mapped; the
    // show finishes first and calls this again.
    if (inShow_)
        return;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainScope::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    tg::Guard([this] { Recording->Stop(); }); // the file is whole before anything else goes
    tg::Guard([this] { FormClose(this); });
}

bool TMainScope::eventFilter(QObject* watched, QEvent* event) {
    // The first paint of the scope: the window is on its way to the screen.
    // The scan for sources (which loads libsigrok and looks at USB and serial
    // devices) begins a moment later, so that on a machine with few cores it
    // does not hold up the X server showing the first frame.
    if (scanWhenPainted_ && watched == Scope1 && event->type() == QEvent::Paint) {
        scanWhenPainted_ = false;
        QTimer::singleShot(
            kScanDelay, this,
            [this] {
                scan_.Start(
                    [this](const std::vector<sources::FoundSource>& found) {
                        QMetaObject::invokeMethod(
                            this, [this, found] { tg::Guard([&] { AddFoundSources(found); }); },
                            Qt::QueuedConnection);
                    },
                    scanFunction_);
            });
    }
    // Del belongs to the menu's "Limpar Tela" anywhere in this window: keep
    // the text fields from claiming it, so the shortcut wins over them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier && widget &&
            widget->window() == this) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Start-up, showing and closing

void TMainScope::FormCreate(QObject*) {
    LedComm->setValue(false);
    Scope1->setInterval(Tempo->Position());
}

void TMainScope::ScanSourcesWhenShown(std::function<std::vector<sources::FoundSource>()> scan) {
    scanFunction_ = std::move(scan);
    scanWhenPainted_ = true;
}

void TMainScope::AddFoundSources(const std::vector<sources::FoundSource>& found) {
    for (const sources::FoundSource& f : found)
        ComboParalela->AddLabelledItem(QString::fromStdString(f.text), QString::fromStdString(f.label));
}

void TMainScope::FormShow(QObject*) {
    ComboParalelaChange(this);
    Radio5Click(this);
    Gain = lala->Value();
    Scope1->setInterval(Tempo->Position());
    TempoInd->setText(QString::number(Tempo->Position()));
}

void TMainScope::FormClose(QObject*) {
    PtParalela.setPort(TPortNumber::None);
    ReleaseSource();
}

// ---- Display and time base

void TMainScope::RxSwitch1On(QObject*) {
    Scope1->setActive(true);
    Led1->setValue(true);
}

void TMainScope::RxSwitch1Off(QObject*) {
    Scope1->setActive(false);
    Led1->setValue(false);
    Led2->setValue(false);
}

void TMainScope::TempoChange(QObject*) {
    Scope1->setInterval(Tempo->Position());
    TempoInd->setText(QString::number(Tempo->Position()));
}

void TMainScope::LimparTela1Click(QObject*) {
    // Each assignment redraws the whole picture, erasing the trace.
    Scope1->setGridsize(20);
    Scope1->setGridsize(10);
}

void TMainScope::Sair1Click(QObject*) {
    close();
}

void TMainScope::Sobre1Click(QObject*) {
    if (About)
        About->exec();
}

// ---- Port choice

void TMainScope::ComboParalelaChange(QObject* Sender) {
    // A port whose device went away counts as not held: choosing again
    // releases it and claims afresh, which recovers a re-plugged adapter.
    if (PtParalela.Lost())
        PtParalela.setPort(TPortNumber::None);
    // So does another source that went away.
    if (Source && Source->Lost())
        ReleaseSource();
    const QString text = ComboParalela->Text();
    static const struct {
        const char16_t* name;
        TPortNumber port;
    } ports[] = {{u"LPT1", TPortNumber::LPT1}, {u"LPT2", TPortNumber::LPT2}, {u"LPT3", TPortNumber::LPT3}};
    bool port = false;
    for (const auto& p : ports)
        port = port || text == QStringView(p.name);
    // A whole name of another source is opened; a name half typed is no
    // name, as for the ports. The serial line kept from the last session is
    // opened even while its device is not there, so that the message says
    // so.
    if (!port) {
        const std::string name = text.toLocal8Bit().toStdString();
        const auto keptSerialLine = [&] {
            const sources::ParsedName parsed = sources::ParseSourceName(name);
            return parsed.ok && parsed.name.kind == sources::SourceKind::SerialLine;
        };
        if (sources::NamesSource(name) || (Sender != ComboParalela && keptSerialLine())) {
            ChooseSource(text);
            return;
        }
    }
    for (const auto& p : ports) {
        if (text == QStringView(p.name)) {
            ReleaseSource();
            PtParalela.setPort(p.port);
            portChosen_ = true;
            LedComm->setValue(true);
        }
    }
    // Another source held, or being opened, stays as a port held does.
    if (!port && (Source || SourceOpener->Pending()))
        return;
    if (PtParalela.BaseAddress() == 0) {
        tg::ShowMessage(QStringLiteral("Porta paralela não disponível, escolha outra."));
        LedComm->setValue(false);
    } else {
        Radio5Click(this);
    }
}

void TMainScope::ChooseSource(const QString& name) {
    const std::string text = name.toLocal8Bit().toStdString();
    // The source held, or being opened, is kept as a held port is.
    if (Source && Source->Name() == text) {
        LedComm->setValue(true);
        return;
    }
    if (SourceOpener->Pending() && SourceOpener->PendingName() == text)
        return;
    PtParalela.setPort(TPortNumber::None);
    portChosen_ = false;
    // Dark until it is open.
    LedComm->setValue(false);
    haveReading_ = false;
    SourceOpener->Open(text, std::move(Source));
}

void TMainScope::ReleaseSource() {
    haveReading_ = false;
    if (Source || SourceOpener->Pending())
        SourceOpener->Release(std::move(Source));
}

void TMainScope::SourceOpened(std::unique_ptr<TSource> source, const std::string& error) {
    if (!source) {
        LedComm->setValue(false);
        tg::ShowMessage(QString::fromStdString(error));
        return;
    }
    Source = std::move(source);
    Source->setFullScale(FullScale);
    haveReading_ = false;
    lostSeen_ = false;
    textSequence_ = 0;
    LedComm->setValue(true);
}

void TMainScope::SourceLost() {
    if (!Source || !Source->Lost())
        return;
    const QString why = QString::fromStdString(Source->LostReason());
    ReleaseSource();
    tg::ShowMessage(why);
}

// ---- Acquisition

void TMainScope::Scope1Update(QObject*) {
    Led2->setValue(!Led2->Value());
    if (Source && !Source->Lost()) {
        SourceUpdate();
    } else {
        if (Source && !lostSeen_) {
            // Gone (unplugged, closed): dark at once, and one message after
            // the tick; meanwhile nothing is held, and the trace reads 0.
            lostSeen_ = true;
            LedComm->setValue(false);
            QMetaObject::invokeMethod(
                this, [this] { tg::Guard([this] { SourceLost(); }); }, Qt::QueuedConnection);
        }
        const std::uint8_t b = PtParalela.Data();
        // A device that went away reads 0 (the trace drops to 0 %); the port
        // LED goes dark, without a message, until a port is chosen again.
        if (PtParalela.Lost() && LedComm->Value())
            LedComm->setValue(false);
        Scope1->setPosition(measure::TracePosition(b, Gain, TraceFactor));
        // An unchanged reading leaves the field (and a user's cursor in it)
        // alone; a new one is shown with the rest of the tick's frame.
        const QString& text = VoltageTextOf(b);
        if (Display->text() != text) {
            Display->setText(text);
            tg::ShowAtOnce(Display);
        }
        // While another source is chosen (being opened, refused or gone) the
        // port's 0 is no reading, and a recording takes no line for it.
        if (portChosen_)
            Recording->Sample(b, TextFactor, FullScale, Gain);
    }

    Alarm.Check(Alarme->Checked(), RadioSubida->Checked(), RadioDescida->Checked(), Scope1->Position(),
                Scope1->Baseline(), [this] { RaiseAlarm(); });
}

void TMainScope::SourceUpdate() {
    // A meter slower than the ticks draws its last reading again.
    if (Source->Latest(reading_))
        haveReading_ = true;
    if (!haveReading_) {
        Scope1->setPosition(0);
        return;
    }
    Scope1->setPosition(measure::ValueTracePosition(reading_.value, FullScale, Gain));
    if (reading_.sequence != textSequence_) {
        textSequence_ = reading_.sequence;
        const QString& text = SourceText();
        if (Display->text() != text) {
            Display->setText(text);
            tg::ShowAtOnce(Display);
        }
    }
    Recording->Sample(reading_, FullScale, Gain);
}

const QString& TMainScope::SourceText() {
    char number[measure::kValueTextSize];
    const int n = measure::FormatValueText(reading_.value, reading_.digits, '.', number);
    // The number, then the unit (UTF-8) after a finite value.
    const char* unit = std::isfinite(reading_.value) ? reading_.unit : "";
    const std::size_t unitBytes = strnlen(unit, sizeof reading_.unit);
    sourceText_ ^= 1;
    QString& text = sourceTexts_[std::size_t(sourceText_)];
    // As many UTF-16 units as the UTF-8 bytes at most; cut to the real length below.
    text.resize(qsizetype(n) + qsizetype(unitBytes));
    QChar* out = text.data();
    qsizetype length = 0;
    for (int i = 0; i < n; ++i)
        out[length++] = number[i] == '.' ? decimalSeparator_ : QChar(char16_t(number[i]));
    for (std::size_t i = 0; i < unitBytes;) {
        // UTF-8 to UTF-16 by hand: units are short, and QString's own
        // conversion makes a new string.
        const auto c = static_cast<unsigned char>(unit[i]);
        const int more = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        char32_t code = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        bool valid = more >= 0 && i + std::size_t(more) < unitBytes;
        for (int k = 1; valid && k <= more; ++k) {
            const auto d = static_cast<unsigned char>(unit[i + std::size_t(k)]);
            valid = (d & 0xC0) == 0x80;
            code = (code << 6) | (d & 0x3F);
        }
        if (!valid) {
            out[length++] = QChar::ReplacementCharacter;
            ++i;
            continue;
        }
        i += std::size_t(more) + 1;
        if (code >= 0x10000) {
            out[length++] = QChar::highSurrogate(code);
            out[length++] = QChar::lowSurrogate(code);
        } else {
            out[length++] = QChar(char16_t(code));
        }
    }
    text.truncate(length);
    return text;
}

const QString& TMainScope::VoltageTextOf(std::uint8_t b) {
    if (TextFactor != voltageTextsFactor_ || decimalSeparator_ != voltageTextsSeparator_) {
        for (int i = 0; i < 256; ++i)
            voltageTexts_[std::size_t(i)] =
                measure::VoltageText(std::uint8_t(i), TextFactor, decimalSeparator_);
        voltageTextsFactor_ = TextFactor;
        voltageTextsSeparator_ = decimalSeparator_;
    }
    return voltageTexts_[b];
}

void TMainScope::Radio5Click(QObject*) {
    for (auto [button, range] :
         {std::pair{Radio5, &measure::kRange5}, std::pair{Radio50, &measure::kRange50}}) {
        if (button->Checked()) {
            PtParalela.setAutoFeed(range->autoFeed);
            labelAlto->setCaption(QString::fromLatin1(range->top));
            TextFactor = range->textFactor;
            TraceFactor = range->traceFactor;
            FullScale = range->fullScale;
        }
    }
    if (Source)
        Source->setFullScale(FullScale);
}

void TMainScope::lalaChange(QObject*) {
    Gain = lala->Value();
}

void TMainScope::BarraaltChange(QObject*) {
    Scope1->setBaseline(Barraalt->Value());
    Barraalt->setHint(QString::number(Barraalt->Value()));
    Editnivel->setText(measure::ThresholdText(FullScale, Barraalt->Value(), decimalSeparator_));
}

void TMainScope::SpinButton1UpClick(QObject*) {
    Scope1->setBaseline(Scope1->Baseline() + 5);
    Barraalt->setValue(Barraalt->Value() + 5);
}

void TMainScope::SpinButton1DownClick(QObject*) {
    Scope1->setBaseline(Scope1->Baseline() - 5);
    Barraalt->setValue(Barraalt->Value() - 5);
}

// ---- Level alarm

void TMainScope::RaiseAlarm() {
    LedAlarme->setValue(true);
    tg::MessageBeep();
    tg::MessageBeep();
    tg::MessageBeep();
    ++AlarmCount;
    labelAlarme->setCaption(QString::number(AlarmCount));
    tg::ShowAtOnce(labelAlarme);
}

void TMainScope::AlarmeClick(QObject*) {
    LedAlarme->setValue(Alarme->Checked());
}

void TMainScope::SpeedButton1Click(QObject*) {
    labelAlarme->setCaption(QStringLiteral("0"));
    AlarmCount = 0;
}
