#include "app/MainScope.h"

#include "app/Publishing.h"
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
#include "review/ReviewWindow.h"
#include "scope/Scope.h"
#include "sources/Source.h"
#include "sources/SourceName.h"
#include "sources/Sources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

TMainScope::TMainScope(QWidget* parent)
    : QMainWindow(parent), noReadingText_(QString::fromLatin1(measure::kNoReadingText)) {
    setObjectName(QStringLiteral("MainScope"));
    const QString point = QLocale().decimalPoint();
    decimalSeparator_ = point.isEmpty() ? QChar(u'.') : point.front();
    CreateControls();
    displayFont_ = Display->font();
    FitDisplay("V");
    SourceOpener = new TSourceOpener(this);
    SourceOpener->OnOpened = [this](std::unique_ptr<TSource> source, const std::string& error) {
        tg::Guard([&] { SourceOpened(std::move(source), error); });
    };
    // Room for any reading's text, so that making one never allocates.
    for (QString& text : sourceTexts_)
        text.reserve(2 * measure::kValueTextSize);
    MakePortValues();
    AskRecordingNames = review::AskRecordingNames;
    BindEvents();
    qApp->installEventFilter(this);
    tg::Guard([this] { FormCreate(this); });
}

TMainScope::~TMainScope() {
    // The review windows read History: they go first.
    for (const QPointer<review::TReviewWindow>& w : reviews_)
        delete w.data();
    qApp->removeEventFilter(this);
    FormStorage1->FormDestroying();
    // No handler of this window may run while its controls are being freed
    // (focus moving between dying controls fires their events).
    Scope1->setActive(false);
    UnbindEvents();
    SourceOpener->OnOpened = nullptr;
    SourceOpener->Release(Acquisition.Release());
    // The publisher (a child, freed after this window's members) is no
    // longer the lines' to use.
    Lines.setPublisher(nullptr);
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

void TMainScope::EndSession() {
    // Each open box ends its own nested event loop as it closes; its text,
    // and every later message, goes to standard error.
    endSession_ = true;
    tg::EndMessageBoxes();
    // Closing a window from inside its own show would leave it mapped; the
    // show finishes first and calls this again.
    if (inShow_)
        return;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TMainScope::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    for (const QPointer<review::TReviewWindow>& w : reviews_)
        if (w)
            w->close();
    tg::Guard([this] { Recording->StopAndWait(); }); // the file is whole before anything else goes
    tg::Guard([this] { Publishing->Stop(); });
    tg::Guard([this] { FormClose(this); });
}

bool TMainScope::eventFilter(QObject* watched, QEvent* event) {
    // The first paint of the scope: the window is on its way to the screen.
    // The scan for sources (which loads libsigrok and looks at USB and serial
    // devices) begins a moment later, so that on a machine with few cores it
    // does not hold up the X server showing the first frame.
    if (scanWhenPainted_ && watched == Scope1 && event->type() == QEvent::Paint) {
        scanWhenPainted_ = false;
        QTimer::singleShot(kScanDelay, this, [this] { ComboParalelaDropDown(this); });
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
    QList<QPair<QString, QString>> items;
    for (const sources::FoundSource& f : found)
        items.append({QString::fromStdString(f.text), QString::fromStdString(f.label)});
    // Under the three parallel ports, in place of an earlier scan's finds.
    ComboParalela->ReplaceItemsFrom(3, items);
}

void TMainScope::ComboParalelaDropDown(QObject*) {
    // Each time the list opens the machine is looked at again, so that a
    // meter plugged in meanwhile is there; the list shows what is known at
    // once and takes the new finds when the scan is done (a scan already
    // under way is not started twice).
    scan_.Start(
        [this](const std::vector<sources::FoundSource>& found) {
            QMetaObject::invokeMethod(
                this, [this, found] { tg::Guard([&] { AddFoundSources(found); }); }, Qt::QueuedConnection);
        },
        scanFunction_);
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
    // What a source gave while the display was off is neither shown nor kept.
    Acquisition.DropQueued();
    Scope1->setActive(true);
    Led1->setValue(true);
}

void TMainScope::RxSwitch1Off(QObject*) {
    History.MarkGap();
    Scope1->setActive(false);
    Led1->setValue(false);
    Led2->setValue(false);
}

void TMainScope::TempoChange(QObject*) {
    History.ResetPace();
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
    if (Source() && Source()->Lost())
        ReleaseSource();
    const QString text = ComboParalela->Text();
    static const struct {
        const char16_t* name;
        TPortNumber port;
    } ports[] = {{u"LPT1", TPortNumber::LPT1}, {u"LPT2", TPortNumber::LPT2}, {u"LPT3", TPortNumber::LPT3}};
    bool port = false;
    for (const auto& p : ports)
        port = port || text == QStringView(p.name);
    // Another source's name is opened when it is chosen from the list or
    // stepped to, or kept from the last session; one being typed is not
    // (a half-typed name may be a whole other one: /dev/tty on the way to
    // /dev/ttyS0), until it is confirmed (ComboParalelaConfirm).
    if (!port && (Sender != ComboParalela || ComboParalela->LastChange() != TComboBox::Change::Typed)) {
        const sources::ParsedName parsed = sources::ParseSourceName(text.toLocal8Bit().toStdString());
        if (parsed.ok) {
            ChooseSource(text);
            return;
        }
    }
    for (const auto& p : ports) {
        if (text == QStringView(p.name)) {
            ReleaseSource();
            PtParalela.setPort(p.port);
            Acquisition.ChoosePort(text.toStdString()).reset();
            LedComm->setValue(true);
        }
    }
    // Another source held, or being opened, stays as a port held does.
    if (!port && (Source() || SourceOpener->Pending()))
        return;
    if (PtParalela.BaseAddress() == 0) {
        tg::ShowMessage(QStringLiteral("Porta paralela não disponível, escolha outra."));
        LedComm->setValue(false);
    } else {
        Radio5Click(this);
    }
}

void TMainScope::ComboParalelaConfirm(QObject*) {
    // A typed name confirmed (Enter, or the focus leaving the box): a port's
    // name was taken as it was typed; another source's is opened now, and a
    // text that names none is told why.
    const QString text = ComboParalela->Text();
    if (sources::ParallelPortNumber(text.toStdString()) != TPortNumber::None)
        return;
    const sources::ParsedName parsed = sources::ParseSourceName(text.toLocal8Bit().toStdString());
    if (!parsed.ok) {
        tg::ShowMessage(QString::fromStdString(parsed.error));
        return;
    }
    ChooseSource(text);
}

void TMainScope::ChooseSource(const QString& name) {
    const std::string text = name.toLocal8Bit().toStdString();
    // The source held, or being opened, is kept as a held port is.
    if (Source() && Source()->Name() == text && !Source()->Lost()) {
        LedComm->setValue(Acquisition.State() == acquisition::State::Live ||
                          Acquisition.State() == acquisition::State::Waiting);
        return;
    }
    if (SourceOpener->Pending() && SourceOpener->PendingName() == text)
        return;
    PtParalela.setPort(TPortNumber::None);
    // Dark until it is open; no reading meanwhile.
    LedComm->setValue(false);
    SourceOpener->Open(text, Acquisition.BeginOpening(text));
}

void TMainScope::ReleaseSource() {
    std::unique_ptr<TSource> source = Acquisition.Source() ? Acquisition.Release() : nullptr;
    if (source || SourceOpener->Pending())
        SourceOpener->Release(std::move(source));
}

void TMainScope::SourceOpened(std::unique_ptr<TSource> source, const std::string& error) {
    if (!source) {
        Acquisition.Refuse();
        LedComm->setValue(false);
        tg::ShowMessage(QString::fromStdString(error));
        return;
    }
    Acquisition.Hold(std::move(source), sources::MonotonicNs());
    LedComm->setValue(true);
}

void TMainScope::TellNotices() {
    noticesQueued_ = false;
    bool lost = false;
    for (acquisition::Notice& n : Acquisition.TakeNotices()) {
        // Readings that came again light the LED again; no box for that.
        if (n.kind == acquisition::Notice::Resumed)
            continue;
        lost = lost || (n.kind == acquisition::Notice::Lost && Source());
        noticeTexts_.append(QString::fromStdString(n.text));
    }
    // A source gone is let go: choosing it again opens it again.
    if (lost)
        ReleaseSource();
    // One box at a time: what comes while one is open follows in the next.
    if (showingNotices_)
        return;
    showingNotices_ = true;
    while (!noticeTexts_.isEmpty()) {
        const QString text = noticeTexts_.join(QChar(u'\n'));
        noticeTexts_.clear();
        tg::ShowMessage(text);
    }
    showingNotices_ = false;
}

// ---- Acquisition

void TMainScope::Scope1Update(QObject*) {
    Led2->setValue(!Led2->Value());
    // The port is read once, or the other source's new readings taken:
    // each goes once to the history, the recording and the broker (the
    // sinks), and the latest is shown.
    Lines.setScale(TextFactor, FullScale, (long long)Gain);
    const acquisition::Sample& s = Acquisition.Tick(sources::MonotonicNs());
    if (s.have && s.port) {
        const std::uint8_t b = s.byte;
        Scope1->setPosition(measure::TracePosition(b, Gain, TraceFactor));
        ShowText(VoltageTextOf(b));
    } else if (s.have) {
        // A meter slower than the ticks: its last reading is shown again.
        Scope1->setPosition(measure::ValueTracePosition(s.reading.value, FullScale, Gain));
        if (s.fresh || Display->text() == noReadingText_) {
            ShowText(SourceText(s));
            ShowQualifier(s.reading.qualifier);
        }
    } else {
        // No reading (a port not held or gone, a source being opened,
        // silent or gone): no point, no number, no line.
        Scope1->setNoPosition();
        ShowText(noReadingText_);
        ShowQualifier("");
    }
    if (Lines.TakeRecordingFailure())
        Recording->Failed();
    if (const char* value = Lines.TakeUnpublishable())
        Publishing->Unpublishable(value);
    UpdateCommLed();
    if (Acquisition.HasNotices() && !noticesQueued_) {
        noticesQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { tg::Guard([this] { TellNotices(); }); }, Qt::QueuedConnection);
    }
    // The alarm works on measured points only.
    if (s.have)
        Alarm.Check(Alarme->Checked(), RadioSubida->Checked(), RadioDescida->Checked(), Scope1->Position(),
                    Scope1->Baseline(), [this] { RaiseAlarm(); });
}

void TMainScope::UpdateCommLed() {
    const acquisition::State state = Acquisition.State();
    if (Acquisition.PortChosen()) {
        // A device that went away: dark until a port is chosen again.
        if (state == acquisition::State::Lost && LedComm->Value())
            LedComm->setValue(false);
        return;
    }
    if (!Acquisition.Source())
        return;
    // Lit while readings come or are awaited from a source just opened; dark
    // while it is silent or once it is gone.
    const bool lit = state == acquisition::State::Live || state == acquisition::State::Waiting;
    if (LedComm->Value() != lit)
        LedComm->setValue(lit);
}

void TMainScope::ShowText(const QString& text) {
    // An unchanged text leaves the field (and a user's cursor in it) alone;
    // a new one is shown with the rest of the tick's frame.
    if (Display->text() != text) {
        Display->setText(text);
        tg::ShowAtOnce(Display);
    }
}

void TMainScope::ShowQualifier(const char* qualifier) {
    // What a meter says of its reading besides the unit (AC, DC, RMS, HOLD,
    // ...) has no room in the field: it is the field's tip, changed only
    // when it changes.
    if (std::strncmp(qualifier, shownQualifier_, sizeof shownQualifier_) == 0)
        return;
    sources::SetText(shownQualifier_, qualifier);
    Display->setToolTip(*shownQualifier_ ? QStringLiteral("Medida %1").arg(QString::fromUtf8(shownQualifier_))
                                         : QString());
}

const QString& TMainScope::SourceText(const acquisition::Sample& sample) {
    const sources::Reading& reading = sample.reading;
    if (sample.shownLength == 0)
        return noReadingText_; // no text of it fits: none is shown
    // The number, then the unit (UTF-8) after a finite value.
    const char* unit = std::isfinite(reading.value) ? reading.unit : "";
    const std::size_t unitBytes = strnlen(unit, sizeof reading.unit);
    if (std::strncmp(unit, fittedUnit_, sizeof fittedUnit_) != 0 && unitBytes < sizeof fittedUnit_) {
        std::memcpy(fittedUnit_, unit, unitBytes + 1);
        FitDisplay(fittedUnit_);
    }
    const int n = sample.shownLength;
    sourceText_ ^= 1;
    QString& text = sourceTexts_[std::size_t(sourceText_)];
    // As many UTF-16 units as the UTF-8 bytes at most; cut to the real length below.
    text.resize(qsizetype(n) + qsizetype(unitBytes));
    QChar* out = text.data();
    qsizetype length = 0;
    for (int i = 0; i < n; ++i)
        out[length++] = sample.shown[i] == '.' ? decimalSeparator_ : QChar(char16_t(sample.shown[i]));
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

void TMainScope::FitDisplay(const char* unit) {
    // The widest texts the field must hold whole: the port's widest voltage
    // (111,00V on the 0-50 V range), and a full field of the widest digit
    // with this unit. Where the stand-in for the field's narrow face is too
    // wide for them, it is drawn narrower, so that no text is ever cut.
    QFont font = displayFont_;
    const QString widestPort = measure::VoltageText(255, measure::kRange50.textFactor, decimalSeparator_);
    const QString chars = QStringLiteral("0123456789-e.,");
    const QString unitText = QString::fromUtf8(unit);
    const int budget = measure::NumberBudget(unit);
    // A line edit shows a text from its start only while it fits its line
    // with room for the cursor and for the font's widest overhang on either
    // side (QFontMetrics' bearings); else it scrolls the start away.
    QStyleOptionFrame frame;
    frame.initFrom(Display);
    frame.rect = QRect(QPoint(0, 0), Display->size());
    frame.lineWidth = Display->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, Display);
    const QRect contents = Display->style()->subElementRect(QStyle::SE_LineEditContents, &frame, Display);
    const QMargins margins = Display->textMargins();
    const qreal room = contents.width() - margins.left() - margins.right() - 2 * kLineEditMargin - 1;
    const auto needed = [&](const QFont& f) {
        const QFontMetricsF fm(f);
        qreal digit = 0;
        for (QChar c : chars)
            digit = std::max(digit, fm.horizontalAdvance(c));
        return std::ceil(std::max(fm.horizontalAdvance(widestPort),
                                  digit * budget + fm.horizontalAdvance(unitText))) +
               std::max<qreal>(0, -fm.minLeftBearing()) + std::max<qreal>(0, -fm.minRightBearing());
    };
    for (int stretch = 100; stretch > 25; --stretch) {
        font.setStretch(stretch);
        if (needed(font) <= room)
            break;
    }
    if (font != Display->font())
        Display->setFont(font);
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
    Acquisition.setFullScale(FullScale);
    MakePortValues();
}

void TMainScope::MakePortValues() {
    if (TextFactor == portValuesFactor_)
        return;
    portValuesFactor_ = TextFactor;
    for (int b = 0; b < 256; ++b) {
        char buf[64];
        int n = measure::FormatVoltage(measure::Voltage(std::uint8_t(b), TextFactor), '.', buf);
        if (n > 0 && buf[n - 1] == 'V')
            --n;
        double v = std::numeric_limits<double>::quiet_NaN();
        if (n > 0)
            std::from_chars(buf, buf + n, v);
        portValues_[std::size_t(b)] = v;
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
    // Raised on the point that crossed: above the line going up, below it
    // going down.
    Lines.Alarm(Scope1->Position() > Scope1->Baseline(), AlarmCount);
}

void TMainScope::AlarmeClick(QObject*) {
    LedAlarme->setValue(Alarme->Checked());
}

void TMainScope::SpeedButton1Click(QObject*) {
    labelAlarme->setCaption(QStringLiteral("0"));
    AlarmCount = 0;
}
