// The main window's layout: every control with its name, place, size,
// caption, font and settings, in the order they are stacked (later ones lie
// over earlier ones), then the menu, the tab order and the event bindings.

#include "app/MainScope.h"
#include "app/Publishing.h"
#include "app/Recording.h"
#include "led/ALed.h"
#include "measure/Measurement.h"
#include "platform/Application.h"
#include "platform/Colors.h"
#include "platform/controls/Bevel.h"
#include "platform/controls/Buttons.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/Label.h"
#include "platform/controls/RxSlider.h"
#include "platform/controls/RxSwitch.h"
#include "platform/controls/SpinButton.h"
#include "platform/controls/SpinEdit.h"
#include "platform/controls/TrackBar.h"
#include "platform/storage/FormStorage.h"
#include "platform/storage/IniFile.h"
#include "scope/Scope.h"
#include "sources/SourceName.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>

namespace {

// Fonts are given by family and pixel height, as laid out at 96 pixels per inch.
QFont Font(const QString& family, int pixels, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

const QString kSans = QStringLiteral("MS Sans Serif");

void SetTextColor(QWidget* w, TColor c) {
    QPalette p = w->palette();
    const QColor color = ToQColor(c);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, color);
    w->setPalette(p);
}

template <class T> T* Place(T* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

TLabel* NewLabel(QWidget* parent, const char* name, const QString& caption, int left, int top, int width,
                 int height, const QFont* font = nullptr, TColor color = clWindowText) {
    auto* label = Place(new TLabel(caption, parent), name, left, top, width, height);
    if (font)
        label->setFont(*font);
    if (color != clWindowText)
        SetTextColor(label, color);
    label->FitText();
    return label;
}

// The client area of the window, without the menu bar.
constexpr int kClientWidth = 579;
constexpr int kClientHeight = 432;

} // namespace

void TMainScope::CreateControls() {
    setWindowTitle(QStringLiteral("Tensiograf 2.0"));
    setFont(Font(kSans, 11));
    SetTextColor(this, clWindowText);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("MainScopeClient"));
    setCentralWidget(client);
    QWidget* w = client;
    const QFont sans13 = Font(kSans, 13), sans16 = Font(kSans, 16), sans24 = Font(kSans, 24);

    //                                                  left  top  width height
    Bevel1 = Place(new TBevel(TBevel::Box, w), "Bevel1", 440, 240, 129, 105);
    Label1 = NewLabel(w, "Label1", "Tempo:", 316, 247, 47, 16, &sans13, clBlack);
    Label4 = NewLabel(w, "Label4", "Ligado:", 472, 248, 35, 13);
    Label5 = NewLabel(w, "Label5", "Base de tempo:", 472, 272, 74, 13);
    Label6 = NewLabel(w, "Label6", "Alarme:", 472, 296, 35, 13);
    Bevel2 = Place(new TBevel(TBevel::TopLine, w), "Bevel2", 0, 304, 249, 9);
    Bevel3 = Place(new TBevel(TBevel::LeftLine, w), "Bevel3", 257, 256, 7, 129);
    labelAlto = NewLabel(w, "labelAlto", "5V", 528, 0, 28, 29, &sans24, clRed);
    labelBaixo = NewLabel(w, "labelBaixo", "0V", 528, 192, 28, 29, &sans24, clRed);
    Bevel4 = Place(new TBevel(TBevel::LeftLine, w), "Bevel4", 425, 256, 7, 137);

    Led1 = Place(new TALed(w), "Led1", 448, 248, 16, 16);
    Led1->setBlink(false);
    Led2 = Place(new TALed(w), "Led2", 448, 272, 16, 16);
    Led2->setTrueColor(clYellow);
    Led2->setBlink(false);
    LedAlarme = Place(new TALed(w), "LedAlarme", 448, 296, 16, 16);
    LedAlarme->setTrueColor(clRed);
    LedAlarme->setBlink(false);

    Scope1 = Place(new TScope(w), "Scope1", 48, 8, 473, 200);
    Scope1->setBaseline(1);
    Scope1->setGridsize(10);
    Scope1->setActive(false);
    Scope1->setPosition(0);
    Scope1->setInterval(5);
    Scope1->setColor(clBlack);
    Scope1->setGridcolor(clGreen);
    Scope1->setLinecolor(clLime);
    Scope1->setBasecolor(clRed);
    Scope1->setCursor(Qt::ForbiddenCursor);

    Label8 = NewLabel(w, "Label8", "Porta:", 328, 376, 28, 13);
    LedComm = Place(new TALed(w), "LedComm", 448, 320, 16, 16);
    LedComm->setTrueColor(clMaroon);
    LedComm->setInterval(0);
    Label9 = NewLabel(w, "Label9", "Comunicação", 472, 320, 65, 13);
    Label2 = NewLabel(w, "Label2", "Ganho:", 16, 264, 43, 16, &sans13, clBlack);

    Tempo = Place(new TTrackBar(w), "Tempo", 265, 265, 150, 40);
    Tempo->setMin(1);
    Tempo->setMax(30);
    Tempo->setPosition(1);
    Tempo->setLineSize(5);
    Tempo->setFrequency(5);

    TempoInd = Place(new QLineEdit(QStringLiteral("1"), w), "TempoInd", 328, 312, 41, 28);
    TempoInd->setReadOnly(true);
    TempoInd->setToolTip(QStringLiteral("Tempo de Varredura"));
    TempoInd->setFont(Font(kSans, 16, true));
    SetTextColor(TempoInd, clGreen);

    // No reading yet: no number.
    Display =
        Place(new QLineEdit(QString::fromLatin1(measure::kNoReadingText), w), "Display", 232, 208, 65, 28);
    {
        // "Small Fonts" is a narrow bitmap face that Linux lacks; the narrow
        // sans faces desktops have stand in for it before the default sans,
        // which is too wide for the field's texts.
        QFont narrow = Font(QStringLiteral("Small Fonts"), 16);
        narrow.setFamilies({QStringLiteral("Small Fonts"), QStringLiteral("Nimbus Sans Narrow"),
                            QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
        Display->setFont(narrow);
    }
    {
        QPalette p = Display->palette();
        p.setColor(QPalette::Base, ToQColor(clBlack));
        p.setColor(QPalette::Text, ToQColor(clRed));
        Display->setPalette(p);
    }

    Barraalt = Place(new TRxSlider(w), "Barraalt", 8, 0, 41, 217);
    Barraalt->setMinValue(1);
    Barraalt->setMaxValue(100);
    Barraalt->setValue(1);
    Barraalt->setIncrement(10);
    // The slider's last column lies over the scope's first; leaving it out
    // keeps every scope tick from repainting the slider as well.
    Barraalt->setMask(QRegion(0, 0, 40, 217));

    RxSwitch1 = Place(new TRxSwitch(w), "RxSwitch1", 480, 360, 50, 60);

    ComboParalela = Place(new TComboBox(w), "ComboParalela", 272, 400, 145, 21);
    ComboParalela->addItems({QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3")});
    ComboParalela->setText(QStringLiteral("LPT1"));

    lala = Place(new TSpinEdit(w), "lala", 64, 256, 49, 30);
    lala->setMinValue(1);
    lala->setMaxValue(10);
    lala->setIncrement(1);
    lala->setValue(1);
    lala->setFont(Font(kSans, 16, true));
    SetTextColor(lala, clBlack);

    RadioGroup2 = Place(new QGroupBox(QStringLiteral("Entrada"), w), "RadioGroup2", 120, 240, 121, 57);
    SetTextColor(RadioGroup2, clRed);
    Radio5 = Place(new TRadioButton(QStringLiteral("0 -->5V"), w), "Radio5", 144, 256, 73, 17);
    Radio5->setChecked(true);
    SetTextColor(Radio5, clRed);
    Radio50 = Place(new TRadioButton(QStringLiteral("0 -->50V"), w), "Radio50", 144, 272, 65, 17);
    SetTextColor(Radio50, clRed);

    GroupBox2 = Place(new QGroupBox(QStringLiteral("Alarme:"), w), "GroupBox2", 8, 312, 233, 113);
    {
        QWidget* g = GroupBox2;
        Label3 = NewLabel(g, "Label3", "Nível:", 24, 20, 29, 13);
        SpeedButton1 = Place(new TSpeedButton(QStringLiteral("Reset"), g), "SpeedButton1", 72, 80, 41, 17);
        Editnivel = Place(new QLineEdit(QStringLiteral("0V"), g), "Editnivel", 16, 33, 41, 24);
        Editnivel->setFont(sans13);
        SpinButton1 = Place(new TSpinButton(g), "SpinButton1", 56, 32, 20, 25);
        GroupBox1 = Place(new QGroupBox(QStringLiteral("Tipo:"), g), "GroupBox1", 104, 8, 121, 57);
        RadioDescida =
            Place(new TRadioButton(QStringLiteral("Descida"), GroupBox1), "RadioDescida", 24, 32, 65, 17);
        RadioSubida =
            Place(new TRadioButton(QStringLiteral("Subida"), GroupBox1), "RadioSubida", 24, 16, 65, 17);
        RadioSubida->setChecked(true);
        Alarme = Place(new TCheckBox(QStringLiteral("Ligar alarme"), g), "Alarme", 128, 80, 81, 17);
        Panel1 = Place(new QFrame(g), "Panel1", 8, 72, 57, 33);
        Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        Panel1->setLineWidth(1);
        labelAlarme = NewLabel(Panel1, "labelAlarme", "0", 8, 5, 9, 20, &sans16, clBlack);
    }

    // The menu.
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    A1 = bar->addMenu(QStringLiteral("&Arquivo"));
    A1->setObjectName(QStringLiteral("A1"));
    Sair1 = A1->addAction(QStringLiteral("&Sair"));
    Sair1->setObjectName(QStringLiteral("Sair1"));
    LimparTela1 = A1->addAction(QStringLiteral("&Limpar Tela"));
    LimparTela1->setObjectName(QStringLiteral("LimparTela1"));
    LimparTela1->setShortcut(QKeySequence(Qt::Key_Delete));
    LimparTela1->setShortcutContext(Qt::WindowShortcut);
    // Recording, after the items above; access keys G and P leave S and L to
    // them, and neither item has a shortcut.
    A1->addSeparator();
    Gravar1 = A1->addAction(QStringLiteral("&Gravar medidas..."));
    Gravar1->setObjectName(QStringLiteral("Gravar1"));
    PararGravacao1 = A1->addAction(QStringLiteral("&Parar gravação"));
    PararGravacao1->setObjectName(QStringLiteral("PararGravacao1"));
    // Reviewing, after them: access keys T and A, no shortcuts.
    A1->addSeparator();
    RevisarTela1 = A1->addAction(QStringLiteral("Rever a &tela"));
    RevisarTela1->setObjectName(QStringLiteral("RevisarTela1"));
    AbrirGravacao1 = A1->addAction(QStringLiteral("&Abrir gravação…"));
    AbrirGravacao1->setObjectName(QStringLiteral("AbrirGravacao1"));
    // Publishing, last; access key U, the letters before it being taken.
    A1->addSeparator();
    Publicar1 = A1->addAction(QStringLiteral("P&ublicar medidas..."));
    Publicar1->setObjectName(QStringLiteral("Publicar1"));
    Ajuda1 = bar->addMenu(QStringLiteral("A&juda"));
    Ajuda1->setObjectName(QStringLiteral("Ajuda1"));
    Sobre1 = Ajuda1->addAction(QStringLiteral("Sobre"));
    Sobre1->setObjectName(QStringLiteral("Sobre1"));
    // While recording, a red indicator in the menu bar's free right corner,
    // clear of every control and no taller than the menu bar.
    IndicadorGravacao = new TRecordIndicator(bar);
    bar->setCornerWidget(IndicadorGravacao, Qt::TopRightCorner);
    Recording = new TRecording(this, Gravar1, PararGravacao1, IndicadorGravacao);
    Publishing = new TPublishing(this, Lines);
    // Every new reading goes to the history, and as a line to the recording
    // and the broker.
    Lines.setRecorder(&Recording->Recorder());
    Acquisition.AddSink(&historySink_);
    Acquisition.AddSink(&Lines);

    // Tab order: Tempo, TempoInd, Display, Barraalt, RxSwitch1, ComboParalela,
    // lala, the range buttons, then the alarm group's controls.
    QWidget* order[] = {Tempo,  TempoInd, Display,   Barraalt,    RxSwitch1,    ComboParalela, lala,
                        Radio5, Radio50,  Editnivel, RadioSubida, RadioDescida, Alarme};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    resize(kClientWidth, kClientHeight + bar->sizeHint().height());
    // Centred on the screen; a placement restored from the settings file,
    // applied when the window is shown, takes its place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    FormStorage1 = new TFormStorage(this);
    FormStorage1->setObjectName(QStringLiteral("FormStorage1"));
    FormStorage1->setIniFileName(QStringLiteral("tensio.log"));
    FormStorage1->setStoredProps({QStringLiteral("ComboParalela.Text"), QStringLiteral("Tempo.Position"),
                                  QStringLiteral("lala.Value"), QStringLiteral("Radio5.Checked"),
                                  QStringLiteral("Radio50.Checked")});
    // The publishing settings, in their own section of the same file; a
    // password typed into an address in the port box is not kept either.
    FormStorage1->OnRestore = [this](const TIniFile& ini) { Publishing->Restore(ini); };
    FormStorage1->OnSave = [this](TIniFile& ini) {
        Publishing->Save(ini);
        const std::string port = ComboParalela->Text().toLocal8Bit().toStdString();
        const std::string storable = sources::StorableName(port);
        if (storable != port)
            ini.WriteString(FormStorage1->IniSection(), QStringLiteral("ComboParalela_Text"),
                            QString::fromLocal8Bit(storable.data(), qsizetype(storable.size())));
    };
}

void TMainScope::BindEvents() {
    auto bind = [this](void (TMainScope::*handler)(QObject*)) {
        return [this, handler](QObject* sender) { (this->*handler)(sender); };
    };
    RxSwitch1->OnOn = bind(&TMainScope::RxSwitch1On);
    RxSwitch1->OnOff = bind(&TMainScope::RxSwitch1Off);
    Tempo->OnChange = bind(&TMainScope::TempoChange);
    ComboParalela->OnChange = bind(&TMainScope::ComboParalelaChange);
    ComboParalela->OnConfirm = bind(&TMainScope::ComboParalelaConfirm);
    ComboParalela->OnDropDown = bind(&TMainScope::ComboParalelaDropDown);
    Scope1->OnUpdate = bind(&TMainScope::Scope1Update);
    lala->OnChange = bind(&TMainScope::lalaChange);
    Radio5->OnClick = bind(&TMainScope::Radio5Click);
    Radio50->OnClick = bind(&TMainScope::Radio5Click);
    Barraalt->OnChange = bind(&TMainScope::BarraaltChange);
    SpinButton1->OnUpClick = bind(&TMainScope::SpinButton1UpClick);
    SpinButton1->OnDownClick = bind(&TMainScope::SpinButton1DownClick);
    Alarme->OnClick = bind(&TMainScope::AlarmeClick);
    SpeedButton1->OnClick = bind(&TMainScope::SpeedButton1Click);

    auto bindAction = [this](QAction* action, void (TMainScope::*handler)(QObject*)) {
        connect(action, &QAction::triggered, this,
                [this, action, handler] { tg::Guard([&] { (this->*handler)(action); }); });
    };
    bindAction(Sair1, &TMainScope::Sair1Click);
    bindAction(LimparTela1, &TMainScope::LimparTela1Click);
    bindAction(Sobre1, &TMainScope::Sobre1Click);
    bindAction(Gravar1, &TMainScope::Gravar1Click);
    bindAction(PararGravacao1, &TMainScope::PararGravacao1Click);
    bindAction(RevisarTela1, &TMainScope::RevisarTela1Click);
    bindAction(AbrirGravacao1, &TMainScope::AbrirGravacao1Click);
    bindAction(Publicar1, &TMainScope::Publicar1Click);
}

void TMainScope::UnbindEvents() {
    RxSwitch1->OnOn = RxSwitch1->OnOff = nullptr;
    Tempo->OnChange = ComboParalela->OnChange = lala->OnChange = Barraalt->OnChange = nullptr;
    ComboParalela->OnConfirm = ComboParalela->OnDropDown = nullptr;
    Scope1->OnUpdate = nullptr;
    Radio5->OnClick = Radio50->OnClick = Alarme->OnClick = SpeedButton1->OnClick = nullptr;
    SpinButton1->OnUpClick = SpinButton1->OnDownClick = nullptr;
    for (QAction* action : {Sair1, LimparTela1, Sobre1, Gravar1, PararGravacao1, RevisarTela1,
                            AbrirGravacao1, Publicar1})
        disconnect(action, nullptr, this, nullptr);
}
