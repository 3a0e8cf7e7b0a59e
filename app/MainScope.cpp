#include "app/MainScope.h"

#include "app/Recording.h"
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

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QShowEvent>
#include <cstdio>

TMainScope::TMainScope(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainScope"));
    const QString point = QLocale().decimalPoint();
    decimalSeparator_ = point.isEmpty() ? QChar(u'.') : point.front();
    CreateControls();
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

void TMainScope::FormShow(QObject*) {
    ComboParalelaChange(this);
    Radio5Click(this);
    Gain = lala->Value();
    Scope1->setInterval(Tempo->Position());
    TempoInd->setText(QString::number(Tempo->Position()));
}

void TMainScope::FormClose(QObject*) {
    PtParalela.setPort(TPortNumber::None);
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

void TMainScope::ComboParalelaChange(QObject*) {
    // A port whose device went away counts as not held: choosing again
    // releases it and claims afresh, which recovers a re-plugged adapter.
    if (PtParalela.Lost())
        PtParalela.setPort(TPortNumber::None);
    static const struct {
        const char16_t* name;
        TPortNumber port;
    } ports[] = {{u"LPT1", TPortNumber::LPT1}, {u"LPT2", TPortNumber::LPT2}, {u"LPT3", TPortNumber::LPT3}};
    for (const auto& p : ports) {
        if (ComboParalela->Text() == QStringView(p.name)) {
            PtParalela.setPort(p.port);
            LedComm->setValue(true);
        }
    }
    if (PtParalela.BaseAddress() == 0) {
        tg::ShowMessage(QStringLiteral("Porta paralela não disponível, escolha outra."));
        LedComm->setValue(false);
    } else {
        Radio5Click(this);
    }
}

// ---- Acquisition

void TMainScope::Scope1Update(QObject*) {
    Led2->setValue(!Led2->Value());
    const std::uint8_t b = PtParalela.Data();
    // A device that went away reads 0 (the trace drops to 0 %); the port LED
    // goes dark, without a message, until a port is chosen again.
    if (PtParalela.Lost() && LedComm->Value())
        LedComm->setValue(false);
    Scope1->setPosition(measure::TracePosition(b, Gain, TraceFactor));
    // An unchanged reading leaves the field (and a user's cursor in it) alone;
    // a new one is shown with the rest of the tick's frame.
    const QString& text = VoltageTextOf(b);
    if (Display->text() != text) {
        Display->setText(text);
        tg::ShowAtOnce(Display);
    }
    Recording->Sample(b, TextFactor, FullScale, Gain);

    Alarm.Check(Alarme->Checked(), RadioSubida->Checked(), RadioDescida->Checked(), Scope1->Position(),
                Scope1->Baseline(), [this] { RaiseAlarm(); });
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
