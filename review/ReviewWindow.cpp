/*
 * Drives a window that shows readings over time, either the running session's or those of
 * recording files, and lets the user move through them, measure between two cursors and export.
 * Both constructors build the controls and bind the events; the live one also starts a timer whose
 * ticks redraw and look for the session's recording. Opening a file starts background work that
 * may first post a preview, then hands the whole recording to ShowTrace, which replaces the old
 * trace. A follower then reports growth or the end, and a file written anew is opened again.
 * Reading and CSV export share one background_, so each tests Busy before starting it, and the
 * widgets are touched only by the function that runs when the work is done.
 */
#include "review/ReviewWindow.h"

#include "platform/Application.h"
#include "review/Axis.h"
#include "review/Export.h"
#include "review/FilesTrace.h"
#include "review/Overview.h"
#include "review/Preview.h"
#include "review/TraceView.h"
#include "series/Follower.h"
#include "series/Index.h"
#include "series/LiveHistory.h"
#include "series/RecordingList.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <sys/stat.h>

namespace review {
namespace {

// The live view is drawn again at most this often as readings come.
constexpr int kLiveFrameMs = 40;
// Its overview, every this many frames.
constexpr int kOverviewFrames = 6;
// And the recording made in the window is looked for every this many.
constexpr int kRecordingFrames = 25;
// A preview is made of this many lines.
constexpr int kPreviewSamples = 2400;
// How much a live view shows at first.
constexpr double kLiveSpanMs = 30000;
// A pan by the arrow keys moves this part of the view.
constexpr double kStep = 0.1;
// Zooming out uses the reciprocal, 1 / 0.8 = 1.25, so one step in and one step out cancel.
constexpr double kZoomStep = 0.8;

// The figures' rows, in three pairs of columns.
constexpr int kRows = 12;
// Each entry is the grid row and the pair of columns; a pair takes two grid columns, the name at
// pair * 2 and the value after it. Entry 9 is {3, 2}: row 3, name in column 4, value in column 5.
// UpdateFigures fills the labels by index, so this order has to match the rows FigureRows returns.
constexpr int kRowPlace[kRows][2] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, // A and B
    {0, 1}, {1, 1},                 // Δt, Δv
    {0, 2}, {1, 2}, {2, 2}, {3, 2}, // minimum, maximum, mean, RMS
    {2, 1}, {3, 1},                 // readings, crossings
};

// An empty string means the user gave up; the export handlers take it as a reason to stop without
// a message.
QString AskSaveWithDialog(QWidget* parent, const QString& caption, const QString& suggested,
                          const QString& filter) {
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setObjectName(QStringLiteral("DialogoExportar"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(QFileInfo(suggested).absolutePath());
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

// A number typed in the user's way (2,5 in pt_BR) or with a point.
bool ParseNumber(const QString& text, double& value) {
    bool ok = false;
    value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value);
}

} // namespace

QStringList AskRecordingNames(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Abrir gravação"), QString(),
                       QStringLiteral("Gravações (*.csv);;Todos os arquivos (*)"));
    dialog.setObjectName(QStringLiteral("DialogoAbrir"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Several files are shown as one: a month of daily files at once.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The location Qt names for documents may be empty or a folder that does not exist, so the
    // home folder stands in for it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

// trace_ owns the live trace, and live_ only points into it. The span and the corner text are set
// after ShowTrace because ShowTrace clears the corner and takes its marks from the view as it
// stands then. The last call draws at once instead of waiting for the first timeout.
TReviewWindow::TReviewWindow(const LiveHistory& history, QWidget* parent)
    : QMainWindow(parent), history_(&history) {
    setObjectName(QStringLiteral("RevisaoTela"));
    CreateControls();
    BindEvents();
    auto trace = std::make_unique<LiveTrace>(history);
    live_ = trace.get();
    Vista->setFollowing(true);
    ShowTrace(std::move(trace));
    Vista->setView(Span{-kLiveSpanMs, 0});
    Vista->setCorner(QStringLiteral("ao vivo"));
    liveTimer_ = new QTimer(this);
    liveTimer_->setTimerType(Qt::PreciseTimer);
    liveTimer_->setInterval(kLiveFrameMs);
    connect(liveTimer_, &QTimer::timeout, this, [this] { tg::Guard([this] { LiveTick(); }); });
    liveTimer_->start();
    LiveTick();
}

// No trace is set and no timer runs here, so trace_ stays null until a file or its preview is
// shown; what can run before that has to test for it.
TReviewWindow::TReviewWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("RevisaoArquivo"));
    CreateControls();
    BindEvents();
    Vista->setMessage(QStringLiteral("Abra uma gravação: Arquivo, Abrir gravação… (Ctrl+O)"));
}

// background_ is a child of the window, so left alone it would go only in the base class's
// destructor, after the window's own members that its functions use. The follower reads a
// recording that trace_ owns, so it is let go here as well, before the members are destroyed.
TReviewWindow::~TReviewWindow() {
    // The work that reads or writes a file ends before what it uses.
    delete background_;
    background_ = nullptr;
    follower_.reset();
}

// ---- Layout

void TReviewWindow::CreateControls() {
    // Closing destroys the window, so it has to be made with new, and a pointer to it that
    // outlives an event has to be guarded, as OpenFile does with its QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1000, 640);
    background_ = new TBackground(this);

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuRevisao"));
    auto action = [this](QMenu* menu, const char* name, const QString& text, QList<QKeySequence> keys = {}) {
        QAction* a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcuts(keys);
        return a;
    };
    ArquivoRevisao = bar->addMenu(QStringLiteral("&Arquivo"));
    ArquivoRevisao->setObjectName(QStringLiteral("ArquivoRevisao"));
    AbrirGravacao =
        action(ArquivoRevisao, "AbrirGravacao", QStringLiteral("&Abrir gravação…"), {QKeySequence::Open});
    ArquivoRevisao->addSeparator();
    ExportarPng = action(ArquivoRevisao, "ExportarPng", QStringLiteral("Exportar &imagem (PNG)…"));
    ExportarPng2x =
        action(ArquivoRevisao, "ExportarPng2x", QStringLiteral("Exportar imagem em &dobro (PNG, 2×)…"));
    ExportarSvg = action(ArquivoRevisao, "ExportarSvg", QStringLiteral("Exportar imagem &vetorial (SVG)…"));
    ExportarCsv =
        action(ArquivoRevisao, "ExportarCsv", QStringLiteral("Exportar &leituras entre os cursores (CSV)…"));
    ArquivoRevisao->addSeparator();
    Fechar = action(ArquivoRevisao, "Fechar", QStringLiteral("&Fechar"), {QKeySequence::Close});

    Exibir = bar->addMenu(QStringLiteral("&Exibir"));
    Exibir->setObjectName(QStringLiteral("Exibir"));
    Segurar = action(Exibir, "Segurar", QStringLiteral("&Segurar a tela"), {Qt::Key_Space});
    Segurar->setCheckable(true);
    Exibir->addSeparator();
    AjustarTudo = action(Exibir, "AjustarTudo", QStringLiteral("Ajustar &tudo"), {Qt::Key_F});
    Aproximar =
        action(Exibir, "Aproximar", QStringLiteral("&Aproximar"), {Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Up});
    Afastar = action(Exibir, "Afastar", QStringLiteral("A&fastar"), {Qt::Key_Minus, Qt::Key_Down});
    Voltar = action(Exibir, "Voltar", QStringLiteral("&Voltar"), {Qt::Key_Left});
    Avancar = action(Exibir, "Avancar", QStringLiteral("Avança&r"), {Qt::Key_Right});
    PaginaAnterior = action(Exibir, "PaginaAnterior", QStringLiteral("Tela a&nterior"), {Qt::Key_PageUp});
    ProximaPagina = action(Exibir, "ProximaPagina", QStringLiteral("&Próxima tela"), {Qt::Key_PageDown});
    Inicio = action(Exibir, "Inicio", QStringLiteral("&Início"), {Qt::Key_Home});
    Fim = action(Exibir, "Fim", QStringLiteral("Fi&m"), {Qt::Key_End});

    Cursores = bar->addMenu(QStringLiteral("&Cursores"));
    Cursores->setObjectName(QStringLiteral("Cursores"));
    CopiarMedidas =
        action(Cursores, "CopiarMedidas", QStringLiteral("&Copiar as medidas"), {QKeySequence::Copy});
    Cursores->addSeparator();
    CursorAEsquerda = action(Cursores, "CursorAEsquerda", QStringLiteral("Cursor A uma leitura à esquerda"),
                             {QKeySequence(Qt::CTRL | Qt::Key_Left)});
    CursorADireita = action(Cursores, "CursorADireita", QStringLiteral("Cursor A uma leitura à direita"),
                            {QKeySequence(Qt::CTRL | Qt::Key_Right)});
    CursorBEsquerda = action(Cursores, "CursorBEsquerda", QStringLiteral("Cursor B uma leitura à esquerda"),
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left)});
    CursorBDireita = action(Cursores, "CursorBDireita", QStringLiteral("Cursor B uma leitura à direita"),
                            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right)});
    ApagarCursores =
        action(Cursores, "ApagarCursores", QStringLiteral("&Apagar os cursores"), {Qt::Key_Escape});

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Centro"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    BotaoSegurar = new QPushButton(QStringLiteral("Segurar (Espaço)"), central);
    BotaoSegurar->setObjectName(QStringLiteral("BotaoSegurar"));
    BotaoSegurar->setCheckable(true);
    // A click on the button leaves the keyboard focus where it was, so the view or the threshold
    // field goes on receiving keys.
    BotaoSegurar->setFocusPolicy(Qt::NoFocus);
    LabelLimiar = new QLabel(QStringLiteral("&Limiar:"), central);
    LabelLimiar->setObjectName(QStringLiteral("LabelLimiar"));
    EditLimiar = new QLineEdit(central);
    EditLimiar->setObjectName(QStringLiteral("EditLimiar"));
    EditLimiar->setPlaceholderText(QStringLiteral("valor"));
    EditLimiar->setMaximumWidth(110);
    EditLimiar->setToolTip(
        QStringLiteral("Os cruzamentos deste valor entre os cursores são contados como o alarme os "
                       "conta"));
    LabelLimiar->setBuddy(EditLimiar);
    ComboCruzamento = new QComboBox(central);
    ComboCruzamento->setObjectName(QStringLiteral("ComboCruzamento"));
    ComboCruzamento->addItems(
        {QStringLiteral("Subida"), QStringLiteral("Descida"), QStringLiteral("Subida e descida")});
    BotaoCopiar = new QPushButton(QStringLiteral("Copiar as medidas"), central);
    BotaoCopiar->setObjectName(QStringLiteral("BotaoCopiar"));
    BotaoCopiar->setFocusPolicy(Qt::NoFocus);
    top->addWidget(BotaoSegurar);
    top->addSpacing(12);
    top->addWidget(LabelLimiar);
    top->addWidget(EditLimiar);
    top->addWidget(ComboCruzamento);
    top->addStretch(1);
    top->addWidget(BotaoCopiar);
    column->addLayout(top);

    Vista = new TTraceView(central);
    column->addWidget(Vista, 1);
    Visao = new TOverview(central);
    column->addWidget(Visao);

    auto* figures = new QWidget(central);
    figures->setObjectName(QStringLiteral("PainelFiguras"));
    Figuras = new QGridLayout(figures);
    Figuras->setContentsMargins(0, 4, 0, 0);
    Figuras->setHorizontalSpacing(10);
    Figuras->setVerticalSpacing(2);
    for (int k = 0; k < kRows; ++k) {
        auto* name = new QLabel(figures);
        name->setObjectName(QStringLiteral("NomeFigura%1").arg(k));
        auto* value = new QLabel(QStringLiteral("—"), figures);
        value->setObjectName(QStringLiteral("Figura%1").arg(k));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The first four values, those of cursors A and B, get the wider minimum.
        value->setMinimumWidth(k < 4 ? 230 : 150);
        Figuras->addWidget(name, kRowPlace[k][0], kRowPlace[k][1] * 2);
        Figuras->addWidget(value, kRowPlace[k][0], kRowPlace[k][1] * 2 + 1);
        rowNames_.push_back(name);
        rowValues_.push_back(value);
    }
    // Column 5 holds the values of the third pair (2 * 2 + 1) and takes the width left over, so
    // the other figures stay together at the left.
    Figuras->setColumnStretch(5, 1);
    column->addWidget(figures);
    setCentralWidget(central);

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("BarraEstado"));
    Aviso = new QLabel(status);
    Aviso->setObjectName(QStringLiteral("Aviso"));
    Progresso = new QProgressBar(status);
    Progresso->setObjectName(QStringLiteral("Progresso"));
    Progresso->setRange(0, 1000);
    Progresso->setMaximumWidth(240);
    Progresso->hide();
    Cancelar = new QPushButton(QStringLiteral("Cancelar"), status);
    Cancelar->setObjectName(QStringLiteral("Cancelar"));
    Cancelar->hide();
    status->addWidget(Aviso, 1);
    status->addPermanentWidget(Progresso);
    status->addPermanentWidget(Cancelar);
    // The work sets its progress from its own side and the bar reads it ten times a second,
    // instead of being told at each step. The timer runs only between StartWork and WorkDone.
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);

    setTabOrder(Vista, EditLimiar);
    setTabOrder(EditLimiar, ComboCruzamento);
    Vista->setFocus();
    // Both questions go through replaceable functions, so the dialogs can be swapped without
    // touching the handlers; the handlers accept an empty one and then do nothing.
    AskSaveName = AskSaveWithDialog;
    AskOpenNames = AskRecordingNames;
    // These come last because they use the labels, the actions and Vista made above. With no trace
    // yet, the figures come from an empty Figures and the exports are disabled.
    UpdateFigures();
    UpdateTitle();
    UpdateActions();
}

void TReviewWindow::BindEvents() {
    auto bind = [this](QAction* a, std::function<void()> f) {
        connect(a, &QAction::triggered, this, [f = std::move(f)] { tg::Guard(f); });
    };
    bind(AbrirGravacao, [this] { AbrirGravacaoClick(); });
    bind(ExportarPng, [this] { ExportarPngClick(1); });
    bind(ExportarPng2x, [this] { ExportarPngClick(2); });
    bind(ExportarSvg, [this] { ExportarSvgClick(); });
    bind(ExportarCsv, [this] { ExportarCsvClick(); });
    bind(Fechar, [this] { close(); });
    connect(Segurar, &QAction::toggled, this, [this](bool on) { tg::Guard([&] { SegurarToggled(on); }); });
    // The button drives the action, and SegurarToggled sets the button back from the action. This
    // does not go round in circles, because setChecked with the state already held emits no
    // toggled signal.
    connect(BotaoSegurar, &QPushButton::toggled, Segurar, &QAction::setChecked);
    bind(AjustarTudo, [this] { Vista->FitAll(); });
    bind(Aproximar, [this] { Vista->Zoom(kZoomStep); });
    bind(Afastar, [this] { Vista->Zoom(1 / kZoomStep); });
    bind(Voltar, [this] { Vista->Pan(-kStep); });
    bind(Avancar, [this] { Vista->Pan(kStep); });
    bind(PaginaAnterior, [this] { Vista->Pan(-1); });
    bind(ProximaPagina, [this] { Vista->Pan(1); });
    bind(Inicio, [this] { Vista->GoToStart(); });
    bind(Fim, [this] { Vista->GoToEnd(); });
    bind(CopiarMedidas, [this] { CopiarMedidasClick(); });
    connect(BotaoCopiar, &QPushButton::clicked, this,
            [this] { tg::Guard([this] { CopiarMedidasClick(); }); });
    bind(CursorAEsquerda, [this] { Vista->StepCursor(false, -1); });
    bind(CursorADireita, [this] { Vista->StepCursor(false, 1); });
    bind(CursorBEsquerda, [this] { Vista->StepCursor(true, -1); });
    bind(CursorBDireita, [this] { Vista->StepCursor(true, 1); });
    // Escape has two uses: while work is running it cancels it, and the cursors stay; only when
    // nothing runs does it clear them.
    bind(ApagarCursores, [this] {
        if (Busy())
            CancelarClick();
        else
            Vista->ClearCursors();
    });
    connect(EditLimiar, &QLineEdit::textChanged, this, [this] { tg::Guard([this] { LimiarChange(); }); });
    connect(ComboCruzamento, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { tg::Guard([this] { LimiarChange(); }); });
    connect(Cancelar, &QPushButton::clicked, this, [this] { tg::Guard([this] { CancelarClick(); }); });
    // The progress goes from 0 to 1 and the bar's range from 0 to 1000, so 0.25 is shown as 250.
    connect(progressTimer_, &QTimer::timeout, this,
            [this] { Progresso->setValue(int(std::lround(background_->Progress() * 1000))); });

    Vista->OnViewChanged = [this] {
        // Once set, this stays set until ShowTrace clears it. ShowTrace does so after its own
        // fitting, so fitting the preview does not count as a move, and it turns the preview mark
        // off before fitting the whole file, so that does not count either.
        previewMoved_ = previewMoved_ || Vista->Preview();
        Visao->setMarked(Vista->View());
    };
    Vista->OnUserMoved = [this] {
        // Checking Segurar runs SegurarToggled, which stops the following; otherwise the view
        // would go on following new readings after the user had moved it.
        if (Live() && !Segurar->isChecked())
            Segurar->setChecked(true);
    };
    Vista->OnCursorsChanged = [this] { tg::Guard([this] { UpdateFigures(); }); };
    Visao->OnSeek = [this](double ms) {
        if (Live() && !Segurar->isChecked())
            Segurar->setChecked(true);
        // The sought time becomes the middle and the length is kept: a view of 0 to 30000 ms
        // sought at 60000 becomes 45000 to 75000. The mark is then read back from Vista, so the
        // strip shows the span the view really took.
        const Span s = Vista->View();
        Vista->setView(Span{ms - s.Length() / 2, ms + s.Length() / 2});
        Visao->setMarked(Vista->View());
    };
}

// ---- What is shown

void TReviewWindow::ShowTrace(std::unique_ptr<Trace> trace) {
    // The follower's thread and the view and the strip let go of the old
    // trace before it goes.
    follower_.reset();
    Vista->setTrace(nullptr);
    Visao->setTrace(nullptr);
    const Span before = Vista->View();
    const bool wasPreview = Vista->Preview();
    trace_ = std::move(trace);
    // file_ and files_ are trace_ seen as its own kind, found anew at each change so that neither
    // points into a trace already gone. A preview leaves both null, which is why the rest of the
    // window still counts it as nothing opened.
    file_ = dynamic_cast<FileTrace*>(trace_.get());
    files_ = dynamic_cast<FilesTrace*>(trace_.get());
    const auto* preview = dynamic_cast<const PreviewTrace*>(trace_.get());
    Vista->setPreview(preview != nullptr);
    Visao->setPreview(preview != nullptr);
    Vista->setCorner(preview ? QStringLiteral("prévia: %1 leituras de cerca de %2; lendo todas…")
                                   .arg(preview->Size())
                                   .arg(preview->LinesAbout())
                             : QString());
    Vista->setMessage(QString());
    Vista->setTrace(trace_.get());
    Visao->setTrace(trace_.get());
    // A live view keeps its own span, which the constructor sets; a file or a preview starts with
    // everything in sight.
    if (!Live())
        Vista->FitAll();
    // Where the user went in the preview, the readings are shown.
    if (wasPreview && !preview && previewMoved_)
        Vista->setView(before);
    previewMoved_ = false;
    Visao->setMarked(Vista->View());
    // These are the marks that later changes are measured from: LiveTick compares the version to
    // know whether to draw, and FileGrew uses the size to find where the readings ended before.
    shownVersion_ = trace_->Version();
    knownSize_ = trace_->Size();
    UpdateFigures();
    UpdateTitle();
    UpdateActions();
}

QString TReviewWindow::BaseName() const {
    if (Live() || path_.isEmpty())
        return QStringLiteral("tensiograf-tela");
    // Only the last suffix is taken off, so dia.2.csv gives dia.2.
    return QFileInfo(QFile::decodeName(path_)).completeBaseName();
}

// With several files the title names the first and the last. The two names go into one arg call,
// which replaces both places in a single pass, so a name that itself contains something like %3 is
// not filled in again.
void TReviewWindow::UpdateTitle() {
    if (Live())
        setWindowTitle(QStringLiteral("Revisão — tela"));
    else if (files_)
        setWindowTitle(
            QStringLiteral("Revisão — %1 arquivos: %2 … %3")
                .arg(files_->Files())
                .arg(QFileInfo(QFile::decodeName(files_->File(0).Path())).fileName(),
                     QFileInfo(QFile::decodeName(files_->File(files_->Files() - 1).Path())).fileName()));
    else if (path_.isEmpty() || !file_)
        setWindowTitle(QStringLiteral("Revisão"));
    else
        setWindowTitle(QStringLiteral("Revisão — %1").arg(QFileInfo(QFile::decodeName(path_)).fileName()));
}

void TReviewWindow::UpdateActions() {
    // A preview cannot be exported, as its readings are only a sample of the file. ShowTrace and
    // the failure path of OpenFile call this after changing the trace, so that the actions follow
    // it.
    for (QAction* a : {ExportarPng, ExportarPng2x, ExportarSvg, ExportarCsv})
        a->setEnabled(trace_ != nullptr && !Vista->Preview());
    // Disabling the action as well as hiding it keeps Space from holding a view that is not live.
    Segurar->setVisible(Live());
    Segurar->setEnabled(Live());
    BotaoSegurar->setVisible(Live());
}

void TReviewWindow::Tell(const QString& text) {
    Aviso->setText(text);
    Aviso->setToolTip(text);
}

QString TReviewWindow::Notice() const {
    return Aviso->text();
}

void TReviewWindow::UpdateFigures() {
    Figures f;
    if (trace_ && !Vista->Preview())
        f = Measure(*trace_, Vista->CursorA(), Vista->CursorB(), threshold_);
    // With no trace or only a preview, f stays as constructed, so the rows are still made but
    // nothing is measured. Row k goes to label k, and the loop stops at the shorter of the two
    // lists.
    rows_ = FigureRows(f, threshold_, Vista->Separator());
    for (std::size_t k = 0; k < rows_.size() && k < rowValues_.size(); ++k) {
        rowNames_[k]->setText(rows_[k].name + QChar(u':'));
        // A value is set only when its text changed, since this can run at every drawn frame while
        // a cursor is placed on a live view.
        if (rowValues_[k]->text() != rows_[k].value)
            rowValues_[k]->setText(rows_[k].value);
    }
}

// ---- Handlers

void TReviewWindow::AbrirGravacaoClick() {
    const QStringList chosen = AskOpenNames ? AskOpenNames(this) : QStringList();
    QList<QByteArray> names;
    for (const QString& name : chosen)
        if (!name.isEmpty())
            names << QFile::encodeName(name);
    if (names.isEmpty())
        return;
    // A single file goes to OpenElsewhere when one is set, even from a window that shows files;
    // several go through OpenFiles, which decides by itself where they are shown.
    if (names.size() == 1 && OpenElsewhere)
        OpenElsewhere(names.front());
    else
        OpenFiles(names);
}

void TReviewWindow::OpenFiles(const QList<QByteArray>& names) {
    if (names.isEmpty())
        return;
    // Names that do not amount to many recordings are opened by the single-file path, which can
    // preview and shows a FileTrace instead of a FilesTrace.
    if (!series::ManyRecordings(names)) {
        OpenFile(names.front());
        return;
    }
    if (Live()) {
        if (OpenManyElsewhere) {
            OpenManyElsewhere(names);
        } else {
            // A window of its own, which goes with this one.
            auto* window = new TReviewWindow(this);
            // This window comes from the constructor that sets no live trace, so the same names
            // passed to its OpenFiles go on to the reading below instead of opening yet another
            // window. The options are copied first, because OpenFiles takes its own copy of them
            // when it starts the work.
            window->setWindowFlag(Qt::Window);
            window->ReadOptions = ReadOptions;
            window->show();
            window->OpenFiles(names);
        }
        return;
    }
    // There is one background_ and one progress bar, so a second reading is refused instead of
    // queued.
    if (Busy()) {
        tg::ShowMessage(
            QStringLiteral("Espere a leitura em curso terminar, ou cancele-a, antes de abrir outra "
                           "gravação."));
        return;
    }
    struct Result {
        std::vector<std::unique_ptr<series::Recording>> recordings;
        QStringList problems; // the names left out, each with why
    };
    // Shared by the two functions given to Start: the first fills it, and the second takes the
    // recordings out once the first has ended. Both hold it, so it lives as long as either does.
    auto result = std::make_shared<Result>();
    if (!file_ && !files_)
        Vista->setMessage(QStringLiteral("Lendo as gravações…"));
    StartWork(QStringLiteral("Lendo as gravações…"));
    TBackground* bg = background_;
    // The work is given bg and copies of the names and options, but not this: it reports through
    // setProgress, heeds CancelFlag, and leaves the widgets to the second function. The lambda is
    // mutable because it changes its own copy of the options for each file.
    background_->Start(
        [names, result, bg, options = ReadOptions]() mutable {
            series::RecordingFiles found = series::FindRecordings(names);
            result->problems = found.problems;
            // Progress by bytes, over all the files.
            std::vector<double> sizes;
            double total = 0;
            for (const QByteArray& path : found.files) {
                struct stat st {};
                // A file that cannot be examined counts as 0 bytes, which keeps sizes in step with
                // found.files; opening it below then tells why it failed, if it does.
                sizes.push_back(::stat(path.constData(), &st) == 0 ? double(st.st_size) : 0);
                total += sizes.back();
            }
            // The whole budget is kept here because options.memoryBudget is overwritten for each
            // file. With a budget of 100 and 60 taken, the next file gets 40. Once it is used up
            // the next gets 1 and not 0, as 0 is taken here to mean that no budget was given.
            const std::size_t budget = options.memoryBudget;
            std::size_t taken = 0;
            // Each file from its index when it has one that holds.
            if (options.indexFolder.isEmpty())
                options.indexFolder = series::Index::DefaultFolder();
            double done = 0;
            for (std::size_t k = 0; k < found.files.size() && !bg->CancelFlag().load(); ++k) {
                const double size = sizes[k];
                // done is captured by value, so each file counts from where it began. With files
                // of 300 and 100 bytes, halfway through the second gives (300 + 0.5 * 100) / 400 =
                // 0.875. The test on total avoids dividing by 0 when no size is known.
                options.progress = [bg, done, size, total](double part) {
                    if (total > 0)
                        bg->setProgress((done + part * size) / total);
                };
                options.cancel = &bg->CancelFlag();
                // A budget given is for all the files together.
                if (budget > 0)
                    options.memoryBudget = budget > taken ? budget - taken : 1;
                QString why;
                auto recording = series::Recording::Open(found.files[k], options, &why);
                // Added before the outcome is looked at, so a file left out still moves the bar by
                // its size.
                done += size;
                // Tested before the null check: a reading stopped by the user would otherwise be
                // listed among the files with problems.
                if (bg->CancelFlag().load())
                    break;
                if (!recording) {
                    result->problems << why;
                    continue;
                }
                taken += recording->Readings().Bytes();
                result->recordings.push_back(std::move(recording));
            }
        },
        [this, names, result] {
            tg::Guard([&] {
                const bool cancelled = background_->Cancelled();
                WorkDone();
                const QString problems = result->problems.isEmpty()
                                             ? QString()
                                             : QStringLiteral("Estes arquivos foram deixados de lado:\n%1")
                                                   .arg(result->problems.join(QLatin1Char('\n')));
                // A cancelled reading shows nothing, even when some of the files were already
                // read, and leaves in place what the window showed before. Files that merely
                // failed do not stop the rest: one good recording is enough to go on.
                if (cancelled || result->recordings.empty()) {
                    startOver_.clear();
                    const QString why =
                        cancelled ? QStringLiteral("A leitura das gravações foi cancelada.")
                                  : QStringLiteral("Nenhuma gravação para mostrar.") +
                                        (problems.isEmpty() ? QString() : QStringLiteral("\n") + problems);
                    if (!file_ && !files_)
                        Vista->setMessage(why);
                    // The status bar has room for one line, so only the first line of the reason
                    // goes there; the message box shows the whole of it.
                    Tell(why.section(QLatin1Char('\n'), 0, 0));
                    if (!cancelled)
                        tg::ShowMessage(why);
                    return;
                }
                follower_.reset();
                // names_ keeps what was asked for, not what was found, so that FileEnded can
                // repeat the whole search. path_ is the first recording's and gives the exported
                // images their folder and base name.
                names_ = names;
                path_ = result->recordings.front()->Path();
                endNotice_.clear();
                ShowTrace(std::make_unique<FilesTrace>(std::move(result->recordings)));
                // Asked only after ShowTrace, because SkippedNotice looks at file_ and files_,
                // which ShowTrace has just set. startOver_ holds the reason when FileEnded began
                // this reading; it goes before the notice and is cleared, so it is told once.
                skippedNotice_ = SkippedNotice();
                Tell(startOver_.isEmpty() ? skippedNotice_
                                          : startOver_ + QStringLiteral(" ") + skippedNotice_);
                startOver_.clear();
                // Only the last file can still be growing (the recorder
                // writes today's): it alone is followed.
                follower_ = std::make_unique<series::Follower>(files_->File(files_->Files() - 1));
                follower_->OnGrow = [this](std::size_t) { tg::Guard([this] { FileGrew(); }); };
                follower_->OnEnd = [this](const QString& why) { tg::Guard([&] { FileEnded(why); }); };
                if (!problems.isEmpty())
                    tg::ShowMessage(problems);
            });
        });
}

// For a single file this is the recording's own text. For several, only those with skipped lines
// are listed, each under its file name, so the result is empty when nothing was skipped.
QString TReviewWindow::SkippedNotice() const {
    if (file_)
        return file_->Recording().SkippedText();
    if (!files_)
        return QString();
    QStringList notes;
    for (std::size_t k = 0; k < files_->Files(); ++k) {
        const series::Recording& r = files_->File(k);
        if (r.Skipped() > 0)
            notes << QStringLiteral("%1: %2").arg(QFileInfo(QFile::decodeName(r.Path())).fileName(),
                                                  r.SkippedText());
    }
    return notes.join(QStringLiteral("; "));
}

void TReviewWindow::OpenFile(const QByteArray& path) {
    // A live window does not replace its trace with a file: the path is passed on when there is
    // somewhere to pass it, and otherwise the call does nothing.
    if (Live()) {
        if (OpenElsewhere)
            OpenElsewhere(path);
        return;
    }
    if (Busy()) {
        tg::ShowMessage(
            QStringLiteral("Espere a leitura em curso terminar, ou cancele-a, antes de abrir outra "
                           "gravação."));
        return;
    }
    struct Result {
        std::unique_ptr<series::Recording> recording;
        QString error;
    };
    auto result = std::make_shared<Result>();
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    if (!file_ && !files_)
        Vista->setMessage(QStringLiteral("Lendo %1…").arg(name));
    StartWork(QStringLiteral("Lendo %1…").arg(name));
    TBackground* bg = background_;
    // A large file is previewed while it is read, unless another is shown.
    const bool preview = !file_ && !files_;
    // The window may be gone by the time the queued call below runs, so that call gets a guarded
    // pointer and tests it. The call is addressed to bg, which lives on the window's thread, so
    // the preview is shown there and not from the work's thread, and the call is dropped if bg has
    // been destroyed.
    QPointer<TReviewWindow> self(this);
    background_->Start(
        [path, result, bg, preview, self, options = ReadOptions, from = PreviewFrom]() mutable {
            struct stat st {};
            if (preview && ::stat(path.constData(), &st) == 0 && st.st_size >= from) {
                if (auto p = PreviewTrace::Sample(path, kPreviewSamples, &bg->CancelFlag())) {
                    // A lambda that held the unique_ptr itself could not be copied. The shared
                    // holder makes it copyable, and ShowPreview still takes sole ownership of the
                    // preview.
                    auto held = std::make_shared<std::unique_ptr<PreviewTrace>>(std::move(p));
                    QMetaObject::invokeMethod(
                        bg,
                        [self, held] {
                            if (self)
                                tg::Guard([&] { self->ShowPreview(std::move(*held)); });
                        },
                        Qt::QueuedConnection);
                }
            }
            options.progress = [bg](double part) { bg->setProgress(part); };
            options.cancel = &bg->CancelFlag();
            if (options.indexFolder.isEmpty())
                options.indexFolder = series::Index::DefaultFolder();
            result->recording = series::Recording::Open(path, options, &result->error);
        },
        [this, path, result, name] {
            tg::Guard([&] {
                const bool cancelled = background_->Cancelled();
                WorkDone();
                // Without a recording, a file already on show stays as it was and only the status
                // text changes. A preview is taken down, because it stood for the file that has
                // just failed or been cancelled.
                if (!result->recording) {
                    startOver_.clear();
                    if (Vista->Preview()) {
                        // Nothing of it is kept.
                        Vista->setTrace(nullptr);
                        Visao->setTrace(nullptr);
                        Vista->setPreview(false);
                        Visao->setPreview(false);
                        Vista->setCorner(QString());
                        // Freed only after the view and the strip have let go of it above, as they
                        // hold plain pointers to it. With trace_ null, the two updates that follow
                        // empty the figures and disable the exports.
                        trace_.reset();
                        UpdateFigures();
                        UpdateActions();
                    }
                    if (!file_ && !files_)
                        Vista->setMessage(cancelled
                                              ? QStringLiteral("A leitura de %1 foi cancelada.").arg(name)
                                              : result->error);
                    Tell(cancelled ? QStringLiteral("A leitura de %1 foi cancelada.").arg(name)
                                   : result->error);
                    if (!cancelled)
                        tg::ShowMessage(result->error);
                    return;
                }
                follower_.reset();
                path_ = path;
                names_ = {path};
                endNotice_.clear();
                ShowTrace(std::make_unique<FileTrace>(std::move(result->recording)));
                skippedNotice_ = file_->Recording().SkippedText();
                Tell(startOver_.isEmpty() ? skippedNotice_
                                          : startOver_ + QStringLiteral(" ") + skippedNotice_);
                startOver_.clear();
                // Made from the recording now inside the trace, since result->recording was moved
                // away. The follower depends on that recording, so ShowTrace drops it before it
                // replaces the trace.
                follower_ = std::make_unique<series::Follower>(file_->Recording());
                follower_->OnGrow = [this](std::size_t) { tg::Guard([this] { FileGrew(); }); };
                follower_->OnEnd = [this](const QString& why) { tg::Guard([&] { FileEnded(why); }); };
            });
        });
}

// Reached through a queued call, so the reading may already have finished, failed or been replaced
// by its result when this runs; the preview is then simply discarded.
void TReviewWindow::ShowPreview(std::unique_ptr<PreviewTrace> preview) {
    // Only while its file is being read, and nothing else is shown.
    if (!Busy() || file_ || files_ || !preview)
        return;
    ShowTrace(std::move(preview));
}

void TReviewWindow::FileGrew() {
    // The last file's first readings take their place on the time line.
    if (files_)
        files_->Place();
    if (!trace_ || trace_->Empty())
        return;
    // A view that showed the end keeps showing it.
    const std::size_t n = trace_->Size();
    const double last = double(trace_->TimeMs(n - 1));
    // This is where the readings ended at the last look. If 9800 was the last time known and the
    // view ended at 10000, the view was showing the end, so new readings up to 10500 move it; a
    // view ending at 5000 stays. When the known size is 0 or larger than the present one, the new
    // last time is used instead. knownSize_ is updated only after this comparison.
    const double before = knownSize_ > 0 && knownSize_ <= n ? double(trace_->TimeMs(knownSize_ - 1)) : last;
    const Span s = Vista->View();
    if (s.t1 >= before)
        Vista->setView(AtEnd(s, last));
    knownSize_ = n;
    shownVersion_ = trace_->Version();
    Vista->update();
    Visao->Refresh();
    Visao->setMarked(Vista->View());
    UpdateFigures();
    if (file_ || files_) {
        const QString skipped = SkippedNotice();
        // More lines may be skipped as the file grows. The new text is kept in any case, but it is
        // told only while no end notice stands, so that it does not replace the reason the
        // following ended.
        if (skipped != skippedNotice_) {
            skippedNotice_ = skipped;
            if (endNotice_.isEmpty())
                Tell(skippedNotice_);
        }
    }
}

// The reason is told at once and kept in endNotice_, which stays until another file is shown. With
// several recordings only the last is followed, so only that one is tested for having been
// rewritten, but all of names_ are read again. While other work is running, no new reading is
// begun.
void TReviewWindow::FileEnded(const QString& why) {
    endNotice_ = why;
    Tell(skippedNotice_.isEmpty() ? why : why + QStringLiteral(" ") + skippedNotice_);
    // Written anew or cut short: what is shown is no longer the file's.
    // It is read again from its start.
    if (file_ && file_->Recording().Rewritten() && !Busy()) {
        // Set before the reading begins, because the function that ends it puts this text in front
        // of the notice; a failed or cancelled reading clears it.
        startOver_ = why + QStringLiteral(" Foi lido de novo desde o início.");
        OpenFile(path_);
    } else if (files_ && files_->File(files_->Files() - 1).Rewritten() && !Busy()) {
        startOver_ = why + QStringLiteral(" As gravações foram lidas de novo desde o início.");
        OpenFiles(names_);
    }
}

void TReviewWindow::SegurarToggled(bool held) {
    // Brings the button into line when the change came from the menu, from Space or from a move of
    // the view. It comes before the live test, so the two agree in either kind of window.
    if (BotaoSegurar->isChecked() != held)
        BotaoSegurar->setChecked(held);
    if (!Live())
        return;
    Vista->setCorner(held ? QStringLiteral("segurada (Espaço: ao vivo)") : QStringLiteral("ao vivo"));
    Vista->setFollowing(!held);
    Visao->setMarked(Vista->View());
}

void TReviewWindow::CopiarMedidasClick() {
    // The rows are made afresh first, because LiveTick does not measure at every tick and the
    // copied text is taken from rows_.
    UpdateFigures();
    QApplication::clipboard()->setText(FiguresText(rows_));
    Tell(QStringLiteral("Medidas copiadas."));
}

void TReviewWindow::LimiarChange() {
    const QString text = EditLimiar->text().trimmed();
    // NaN stands for no threshold. An empty field and text that is not a number both give it; only
    // the latter is coloured and explained in the tooltip. ParseNumber may leave some other value
    // behind when it fails, which is why NaN is set again.
    double value = std::numeric_limits<double>::quiet_NaN();
    bool bad = false;
    if (!text.isEmpty() && !ParseNumber(text, value)) {
        bad = true;
        value = std::numeric_limits<double>::quiet_NaN();
    }
    EditLimiar->setStyleSheet(bad ? QStringLiteral("color: #c00000;") : QString());
    EditLimiar->setToolTip(
        bad ? QStringLiteral("\"%1\" não é um número").arg(text)
            : QStringLiteral("Os cruzamentos deste valor entre os cursores são contados como o "
                             "alarme os conta"));
    threshold_.value = value;
    const int which = ComboCruzamento->currentIndex();
    // The numbers follow the order in which CreateControls adds the items: 0 up, 1 down, 2 both.
    // Any other index, such as -1 for no choice, counts as up.
    threshold_.which = which == 1   ? series::Crossing::Down
                       : which == 2 ? series::Crossing::Both
                                    : series::Crossing::Up;
    UpdateFigures();
}

// This only asks for the stop. The bar and the button go away when the work's second function runs
// and calls WorkDone.
void TReviewWindow::CancelarClick() {
    background_->Cancel();
}

// Called just before background_->Start; the second function of each work calls WorkDone first, so
// the bar goes away however the work ended.
void TReviewWindow::StartWork(const QString& what) {
    Tell(what);
    Progresso->setValue(0);
    Progresso->show();
    Cancelar->show();
    progressTimer_->start();
}

void TReviewWindow::WorkDone() {
    progressTimer_->stop();
    Progresso->hide();
    Cancelar->hide();
}

// ---- Export

void TReviewWindow::ExportarPngClick(double scale) {
    if (!AskSaveName)
        return;
    // Images go beside the recording by default; a live view has no file of its own, so the
    // documents folder is suggested.
    const QString folder = !path_.isEmpty() && !Live()
                               ? QFileInfo(QFile::decodeName(path_)).absolutePath()
                               : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The larger image gets a suffix, so exporting both sizes with the suggested names does not
    // replace one with the other.
    const QString suggested =
        QDir(folder).filePath(BaseName() + (scale > 1 ? QStringLiteral("-2x.png") : QStringLiteral(".png")));
    const QString name = AskSaveName(this, QStringLiteral("Exportar imagem"), suggested,
                                     QStringLiteral("Imagens PNG (*.png)"));
    if (name.isEmpty())
        return;
    // Drawn after the dialog closes. The dialog runs its own event loop and LiveTick goes on
    // meanwhile, so a view that is not held is exported as it stands now, not as it was when the
    // menu was chosen.
    const QImage image = Vista->Image(scale);
    QByteArray bytes;
    // The image is encoded in memory first, so a failed encoding leaves the chosen file untouched.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!image.save(&buffer, "PNG")) {
        tg::ShowMessage(QStringLiteral("Não foi possível fazer a imagem de \"%1\".").arg(name));
        return;
    }
    if (!SaveWhole(name, bytes, &error)) {
        tg::ShowMessage(error);
        return;
    }
    Tell(QStringLiteral("Imagem exportada para %1.").arg(name));
}

void TReviewWindow::ExportarSvgClick() {
    if (!AskSaveName)
        return;
    const QString folder = !path_.isEmpty() && !Live()
                               ? QFileInfo(QFile::decodeName(path_)).absolutePath()
                               : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name = AskSaveName(this, QStringLiteral("Exportar imagem vetorial"),
                                     QDir(folder).filePath(BaseName() + QStringLiteral(".svg")),
                                     QStringLiteral("Imagens SVG (*.svg)"));
    if (name.isEmpty())
        return;
    QString error;
    // As with the PNG, the drawing is made after the name is chosen, and nothing is reported as
    // exported until SaveWhole has succeeded.
    if (!SaveWhole(name, Vista->Svg(), &error)) {
        tg::ShowMessage(error);
        return;
    }
    Tell(QStringLiteral("Imagem exportada para %1.").arg(name));
}

void TReviewWindow::ExportarCsvClick() {
    if (!trace_ || !AskSaveName)
        return;
    if (Busy()) {
        tg::ShowMessage(QStringLiteral("Espere o trabalho em curso terminar, ou cancele-o."));
        return;
    }
    // The span comes from the same measure as the figures, so the lines exported are the readings
    // counted there. Both cursors and at least one reading between them are needed.
    const Figures f = Measure(*trace_, Vista->CursorA(), Vista->CursorB(), threshold_);
    if (!f.span || f.stats.readings == 0) {
        tg::ShowMessage(
            QStringLiteral("Ponha os cursores A e B sobre as leituras a exportar: um clique põe o A, "
                           "um clique com o botão direito (ou com Shift) põe o B."));
        return;
    }
    // A span over several recordings takes the lines of each in turn.
    const std::vector<FileSpan> spans = trace_->FilesOf(f.stats.first, f.stats.last);
    if (spans.empty()) {
        tg::ShowMessage(
            QStringLiteral("Essas leituras só estão na memória: só as leituras de uma gravação podem ser "
                           "exportadas. Grave-as com \"Gravar medidas...\" na janela principal."));
        return;
    }
    const QString source = QFile::decodeName(spans.front().recording->Path());
    const QString suggested =
        QDir(QFileInfo(source).absolutePath())
            .filePath(QFileInfo(source).completeBaseName() + QStringLiteral("-trecho.csv"));
    const QString name = AskSaveName(this, QStringLiteral("Exportar leituras"), suggested,
                                     QStringLiteral("Arquivos CSV (*.csv);;Todos os arquivos (*)"));
    if (name.isEmpty())
        return;
    // Never over a recording itself: it would be lost for the span.
    const QFileInfo target(name);
    for (const FileSpan& span : spans) {
        const QFileInfo from(QFile::decodeName(span.recording->Path()));
        // The canonical paths see through links and relative parts, so another name for the
        // recording is recognised too. Both files must exist for the comparison to mean something:
        // the canonical path of a missing file is empty, and two empty ones would be equal.
        if (target.exists() && from.exists() && target.canonicalFilePath() == from.canonicalFilePath()) {
            tg::ShowMessage(
                QStringLiteral("\"%1\" é a própria gravação: escolha outro arquivo para o trecho.")
                    .arg(name));
            return;
        }
    }
    // The copy, the error and the outcome are shared by both functions: the work writes the last
    // two, and the closing function reads them after it has ended.
    auto copy = std::make_shared<LineCopy>(spans);
    auto error = std::make_shared<QString>();
    auto ok = std::make_shared<bool>(false);
    TBackground* bg = background_;
    StartWork(QStringLiteral("Exportando %1 leituras…").arg(copy->Readings()));
    background_->Start(
        [copy, error, ok, bg, name] {
            *ok = copy->WriteTo(
                name, &bg->CancelFlag(), [bg](double part) { bg->setProgress(part); }, error.get());
        },
        [this, copy, error, ok, name] {
            tg::Guard([&] {
                const bool cancelled = background_->Cancelled();
                WorkDone();
                // Success is looked at first, so a cancel that came too late to stop the copy
                // still reports the file as exported.
                if (*ok) {
                    Tell(QStringLiteral("%1 leituras exportadas para %2.").arg(copy->Readings()).arg(name));
                } else if (cancelled) {
                    Tell(QStringLiteral("A exportação foi cancelada; %1 ficou como estava.").arg(name));
                } else {
                    Tell(*error);
                    tg::ShowMessage(*error);
                }
            });
        });
}

// ---- The session's readings

void TReviewWindow::LiveTick() {
    if (!live_)
        return;
    const std::uint64_t version = trace_->Version();
    const bool overview = ++overviewTicks_ >= kOverviewFrames;
    if (overview)
        overviewTicks_ = 0;
    // A held view stays as it is; its strip goes on.
    if (version != shownVersion_ && (Vista->Following() || overview)) {
        shownVersion_ = version;
        Vista->Refresh();
        if (overview)
            Visao->Refresh();
        Visao->setMarked(Vista->View());
        // Without a cursor there is no span whose figures new readings could change, so the
        // measuring is left out of the tick.
        if (Vista->CursorA().placed || Vista->CursorB().placed)
            UpdateFigures();
    }
    if (++recordingTicks_ >= kRecordingFrames) {
        recordingTicks_ = 0;
        LoadRecordingFile();
    }
}

void TReviewWindow::LoadRecordingFile() {
    // This is a reference into the history, so the path, the first reading and the start are
    // copied before the work begins, and neither of its functions goes back to the note.
    const LiveHistory::RecordingNote& note = history_->Recording();
    if (note.serial == 0 || note.serial == layerSerial_ || Busy())
        return;
    // Marked before the outcome is known, so a reading that fails or is cancelled is not begun
    // again every second for the same recording. A busy window returned above without marking it,
    // so it tries again at the next look.
    layerSerial_ = note.serial;
    struct Result {
        std::unique_ptr<series::Recording> recording;
        QString error;
    };
    auto result = std::make_shared<Result>();
    const std::uint64_t first = note.firstReading;
    // The history's times are the monotonic clock's whole ms; the file's
    // seconds count from the recording's start.
    const std::int64_t offset = note.startNs / 1000000;
    TBackground* bg = background_;
    StartWork(QStringLiteral("Lendo a gravação desta sessão…"));
    background_->Start(
        [path = note.path, result, bg, options = ReadOptions]() mutable {
            options.progress = [bg](double part) { bg->setProgress(part); };
            options.cancel = &bg->CancelFlag();
            result->recording = series::Recording::Open(path, options, &result->error);
        },
        [this, result, first, offset] {
            tg::Guard([&] {
                WorkDone();
                if (!result->recording) {
                    Tell(background_->Cancelled()
                             ? QStringLiteral("A leitura da gravação desta sessão foi cancelada.")
                             : result->error);
                    return;
                }
                Tell(QString());
                // The old follower may still be reading the file that SetFile is about to replace,
                // so it goes first. The new one is made from the file as the live trace now holds
                // it.
                follower_.reset();
                live_->SetFile(std::move(result->recording), first, offset);
                follower_ = std::make_unique<series::Follower>(*live_->File());
                // OnGrow is not set here, unlike for an opened file: LiveTick already draws
                // whenever the trace's version changes.
                follower_->OnEnd = [this](const QString& why) {
                    tg::Guard([&] {
                        Tell(why);
                        // Written anew or cut short: read again at the next look.
                        if (live_ && live_->File() && live_->File()->Rewritten())
                            layerSerial_ = 0;
                    });
                };
            });
        });
}

// The work is told to stop before the window closes, because closing leads to the destructor,
// which has to end that work before it can go on.
void TReviewWindow::closeEvent(QCloseEvent* e) {
    background_->Cancel();
    QMainWindow::closeEvent(e);
}

} // namespace review
