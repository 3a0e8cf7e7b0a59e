#pragma once
// The main window: the scope, the LEDs, the port, and the controls of the
// time base, gain, input range, threshold and level alarm. The layout is
// built in MainScopeLayout.cpp; the handlers live in MainScope.cpp.

#include "acquisition/Acquisition.h"
#include "record/LineSink.h"
#include "app/LevelAlarm.h"
#include "parport/ParallelPort.h"
#include "series/LiveHistory.h"
#include "sources/Reading.h"
#include "sources/SourceScan.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QGroupBox;
class QMenu;
class QFrame;
class TALed;
class TAbout;
class TBevel;
class TCheckBox;
class TComboBox;
class TFormStorage;
class TLabel;
class TPublishing;
class TRadioButton;
class TRecordIndicator;
class TRecording;
class TRxSlider;
class TRxSwitch;
class TScope;
class TSource;
class TSourceOpener;
class TSpeedButton;
class TSpinButton;
class TSpinEdit;
class TTrackBar;
namespace review {
class TReviewWindow;
}

class TMainScope : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainScope(QWidget* parent = nullptr);
    ~TMainScope() override;

    // Controls, in the order of the layout.
    TBevel* Bevel1;
    TLabel* Label1;
    TLabel* Label4;
    TLabel* Label5;
    TLabel* Label6;
    TBevel* Bevel2;
    TBevel* Bevel3;
    TLabel* labelAlto;
    TLabel* labelBaixo;
    TBevel* Bevel4;
    TALed* Led1;
    TALed* Led2;
    TALed* LedAlarme;
    TScope* Scope1;
    TLabel* Label8;
    TALed* LedComm;
    TLabel* Label9;
    TLabel* Label2;
    TTrackBar* Tempo;
    QLineEdit* TempoInd;
    QLineEdit* Display;
    TRxSlider* Barraalt;
    TRxSwitch* RxSwitch1;
    TComboBox* ComboParalela;
    TSpinEdit* lala;
    QGroupBox* RadioGroup2;
    TRadioButton* Radio5;
    TRadioButton* Radio50;
    QGroupBox* GroupBox2;
    TLabel* Label3;
    TSpeedButton* SpeedButton1;
    QLineEdit* Editnivel;
    TSpinButton* SpinButton1;
    QGroupBox* GroupBox1;
    TRadioButton* RadioDescida;
    TRadioButton* RadioSubida;
    TCheckBox* Alarme;
    QFrame* Panel1;
    TLabel* labelAlarme;
    QMenu* A1;
    QAction* Sair1;
    QAction* LimparTela1;
    QMenu* Ajuda1;
    QAction* Sobre1;
    TParallelPort PtParalela;
    TFormStorage* FormStorage1;

    // What each tick reads: the parallel port, or another source chosen in
    // the port box instead (a meter through libsigrok, a serial line), held
    // here while its readings are shown. A tick gets a reading or none.
    TAcquisition Acquisition{PtParalela};
    // Each new reading's line, made once, to the recording and the broker.
    TLineSink Lines;
    // The other source held, or nullptr.
    TSource* Source() const { return Acquisition.Source(); }
    // Opens and closes the other sources away from this thread.
    TSourceOpener* SourceOpener;

    // Recording the measurements: two more items in "Arquivo", the indicator
    // in the menu bar's corner, and the recording, fed by Scope1Update.
    QAction* Gravar1;
    QAction* PararGravacao1;
    TRecordIndicator* IndicadorGravacao;
    TRecording* Recording;

    // Reviewing: two more items in "Arquivo", after the recording's. The
    // session's readings are kept in History, fed by Scope1Update.
    QAction* RevisarTela1;
    QAction* AbrirGravacao1;
    series::LiveHistory History;
    // Hands each new reading to History, with the time it was taken.
    class HistorySink final : public acquisition::Sink {
    public:
        HistorySink(series::LiveHistory& history, const std::array<double, 256>& portValues)
            : history_(history), portValues_(portValues) {}
        void Take(const acquisition::Taken& taken) noexcept override {
            if (taken.port)
                history_.Append(taken.reading.arrivedNs, portValues_[taken.byte], "V");
            else
                history_.Append(taken.reading.arrivedNs, taken.reading.value, taken.reading.unit);
        }
        void Missing(std::int64_t) noexcept override { history_.MarkGap(); }

    private:
        series::LiveHistory& history_;
        const std::array<double, 256>& portValues_;
    };
    // The review of this session's readings, while it is open.
    QPointer<review::TReviewWindow> RevisaoTela;
    // Opens a review window on the recording at path (its name's bytes),
    // or on several shown as one.
    review::TReviewWindow* OpenReview(const QByteArray& path);
    review::TReviewWindow* OpenReview(const QList<QByteArray>& names);
    // The recordings to open, asked for with a file dialog unless replaced
    // (tests); none cancels.
    std::function<QStringList(QWidget* parent)> AskRecordingNames;
    // Publishing the measurements to a broker: one more item in "Arquivo",
    // its dialog, and the publisher, fed by Scope1Update and RaiseAlarm.
    QAction* Publicar1;
    TPublishing* Publishing;

    // The About box shown by Sobre1Click; created at start-up after this window.
    TAbout* About = nullptr;

    // Handlers.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormClose(QObject* Sender);
    void RxSwitch1On(QObject* Sender);
    void RxSwitch1Off(QObject* Sender);
    void TempoChange(QObject* Sender);
    void ComboParalelaChange(QObject* Sender);
    void ComboParalelaConfirm(QObject* Sender);
    void ComboParalelaDropDown(QObject* Sender);
    void Sair1Click(QObject* Sender);
    void LimparTela1Click(QObject* Sender);
    void Sobre1Click(QObject* Sender);
    void Scope1Update(QObject* Sender);
    void lalaChange(QObject* Sender);
    void Radio5Click(QObject* Sender);
    void BarraaltChange(QObject* Sender);
    void SpinButton1UpClick(QObject* Sender);
    void SpinButton1DownClick(QObject* Sender);
    void AlarmeClick(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void Gravar1Click(QObject* Sender);
    void PararGravacao1Click(QObject* Sender);
    void RevisarTela1Click(QObject* Sender);
    void AbrirGravacao1Click(QObject* Sender);
    void Publicar1Click(QObject* Sender);

    // The state the handlers keep.
    double Gain = 1;
    long double TraceFactor = 0;
    long double TextFactor = 1;
    std::int32_t FullScale = 0;
    std::int32_t AlarmCount = 0;
    LevelAlarm Alarm; // RiseLatch, FallLatch

    // Closes the window as "Sair" does, for the end of a session (a signal,
    // the desktop logging out): open message boxes and the About box are
    // closed first, and a window still being shown closes once it is. From
    // then on messages go to standard error, since nobody is there to
    // answer a box.
    void EndSession();

    // Once the window has been painted for the first time, looks for the
    // sources this machine has (scan, sources::ScanSources unless given) and
    // lists them in the port box under the parallel ports; again each time
    // the list is opened.
    void ScanSourcesWhenShown(std::function<std::vector<sources::FoundSource>()> scan = {});
    // Lists the sources found in the port box under the parallel ports, each
    // under its readable name, in place of those found before.
    void AddFoundSources(const std::vector<sources::FoundSource>& found);

    // The user's decimal separator, read once at start-up.
    QChar DecimalSeparator() const { return decimalSeparator_; }
    void setDecimalSeparator(QChar c) { decimalSeparator_ = c; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void BindEvents();
    void UnbindEvents();
    void RaiseAlarm();
    // The port box's text names another source: it is opened in place of
    // the port or source held.
    void ChooseSource(const QString& name);
    // The other source goes (closed away from this thread).
    void ReleaseSource();
    void SourceOpened(std::unique_ptr<TSource> source, const std::string& error);
    // Tells what the acquisition found (a source gone or silent, lines it
    // skipped), one box at a time, after the tick.
    void TellNotices();
    // The field's text, changed only when it differs (a user's cursor in it
    // stays), shown with the rest of the tick's frame.
    void ShowText(const QString& text);
    // The field's text of another source's reading: the number as shown,
    // with the user's separator, then its unit; made without allocating
    // into one of two strings (the field holds the other).
    const QString& SourceText(const acquisition::Sample& sample);
    // The voltage text of a reading; the 256 texts are made once per range
    // and separator, so a tick formats nothing and allocates nothing.
    const QString& VoltageTextOf(std::uint8_t b);
    // A meter's qualifiers of the reading shown, as the field's tip.
    void ShowQualifier(const char* qualifier);
    // Keeps the voltage field's font narrow enough for its widest text: the
    // port's widest voltage and a full field of digits with this unit.
    void FitDisplay(const char* unit);
    void UpdateCommLed();
    // The port's 256 readings as numbers, as the display shows them (and a
    // recording writes them), for the history; made when the range changes.
    void MakePortValues();
    std::array<double, 256> portValues_{};
    long double portValuesFactor_ = -1;
    HistorySink historySink_{History, portValues_};
    // The review windows open, closed with this one.
    QList<QPointer<review::TReviewWindow>> reviews_;

    bool inShow_ = false;
    bool endSession_ = false;
    QChar decimalSeparator_;
    std::array<QString, 256> voltageTexts_;
    long double voltageTextsFactor_ = -1;
    QChar voltageTextsSeparator_;
    const QString noReadingText_;

    std::array<QString, 2> sourceTexts_;
    int sourceText_ = 0;
    char shownQualifier_[sizeof(sources::Reading::qualifier)] = "";
    // The margin a line edit keeps between its contents and its text.
    static constexpr int kLineEditMargin = 2;
    // The unit the field was fitted for.
    char fittedUnit_[sizeof(sources::Reading::unit)] = "";
    QFont displayFont_;

    // Notices waiting for the box, and whether one is open.
    bool noticesQueued_ = false;
    bool showingNotices_ = false;
    QStringList noticeTexts_;

    std::function<std::vector<sources::FoundSource>()> scanFunction_;
    bool scanWhenPainted_ = false;
    // From the scope's first paint to the start of the scan.
    static constexpr std::chrono::milliseconds kScanDelay{250};
    TSourceScan scan_;
};
