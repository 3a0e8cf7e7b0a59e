#pragma once
// The review window: a trace (this session's, or a recording's) in a view
// with its overview strip, two cursors and the figures between them, and
// export. Its layout is built in one place (CreateControls); the handlers
// follow it.
//
//  - Of this session ("Rever a tela"): the view follows the readings at
//    its right edge; "Segurar" (Space) holds it still while acquisition,
//    the alarm and a recording go on, and letting go jumps back to the
//    newest. Panning holds it too. While a recording made in the window is
//    older than the readings the history still holds, its file is read
//    (away from the window's thread) and followed, and its readings come
//    before the history's.
//  - Of a recording ("Abrir gravação…", or tensiograf --review FILE): the
//    file is read away from the window's thread, with a progress bar and
//    "Cancelar"; a file still being written is followed, its new lines shown
//    within a second. What cannot be read is told in a message, and what
//    was skipped once, in the window's status bar.
//  - Of several recordings (several files chosen, or --review with several
//    files or a folder): read one after the other with one progress bar,
//    shown as one trace (FilesTrace); files that are no recording are
//    named in one message and the others shown. Only the last is followed.

#include "review/Background.h"
#include "review/Figures.h"
#include "review/Trace.h"

#include <QByteArray>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

namespace series {
class Follower;
class LiveHistory;
} // namespace series

namespace review {

using series::LiveHistory;
class PreviewTrace;
class TOverview;
class TTraceView;

// Asks for one or several recordings to open with a file dialog; none
// when cancelled.
QStringList AskRecordingNames(QWidget* parent);
class FilesTrace;

class TReviewWindow : public QMainWindow {
    Q_OBJECT
public:
    // A window for this session's readings.
    explicit TReviewWindow(const LiveHistory& history, QWidget* parent = nullptr);
    // A window for recordings, opening none yet.
    explicit TReviewWindow(QWidget* parent = nullptr);
    ~TReviewWindow() override;

    bool Live() const noexcept { return history_ != nullptr; }

    // Reads the recording at path (the name's bytes) away from the window's
    // thread and shows it in place of what was shown.
    void OpenFile(const QByteArray& path);
    // Reads the recordings that names stand for (files, and folders with
    // every file under them: series::FindRecordings) as one trace, files
    // that are no recording named in one message; a single file is read as
    // OpenFile reads it.
    void OpenFiles(const QList<QByteArray>& names);
    // Whether a file is being read or lines exported.
    bool Busy() const noexcept { return background_->Busy(); }
    // Waits until that is done (tests).
    void WaitIdle() { background_->Wait(); }

    // How files are read: the memory their readings may take, the threads
    // and pieces (series::Recording::Options); the window adds its progress
    // and cancel.
    series::Recording::Options ReadOptions;
    // Files of at least this many bytes are previewed while they are read
    // (when no other is shown).
    std::int64_t PreviewFrom = std::int64_t(32) << 20;

    const Trace* CurrentTrace() const noexcept { return trace_.get(); }
    TTraceView* View() const noexcept { return Vista; }
    TOverview* Strip() const noexcept { return Visao; }

    // The figures between the cursors as shown, and the text Copiar puts on
    // the clipboard.
    const std::vector<FigureRow>& Rows() const noexcept { return rows_; }
    QString FiguresTextNow() const { return FiguresText(rows_); }
    Threshold CurrentThreshold() const noexcept { return threshold_; }
    // What the status bar tells (lines skipped, a file no longer followed).
    QString Notice() const;

    // The names of files asked for; a file dialog unless replaced (tests).
    // An empty name cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggested,
                          const QString& filter)>
        AskSaveName;
    std::function<QStringList(QWidget* parent)> AskOpenNames;
    // Where "Abrir gravação…" opens another recording: here unless set (the
    // session's window opens a window of its own for it), and several at
    // once (unset: a window of its own, closed with this one).
    std::function<void(const QByteArray& path)> OpenElsewhere;
    std::function<void(const QList<QByteArray>& names)> OpenManyElsewhere;

    // Controls, in the order of the layout.
    QMenu* ArquivoRevisao;
    QAction* AbrirGravacao;
    QAction* ExportarPng;
    QAction* ExportarPng2x;
    QAction* ExportarSvg;
    QAction* ExportarCsv;
    QAction* Fechar;
    QMenu* Exibir;
    QAction* Segurar;
    QAction* AjustarTudo;
    QAction* Aproximar;
    QAction* Afastar;
    QAction* Voltar;
    QAction* Avancar;
    QAction* PaginaAnterior;
    QAction* ProximaPagina;
    QAction* Inicio;
    QAction* Fim;
    QMenu* Cursores;
    QAction* CopiarMedidas;
    QAction* CursorAEsquerda;
    QAction* CursorADireita;
    QAction* CursorBEsquerda;
    QAction* CursorBDireita;
    QAction* ApagarCursores;
    QPushButton* BotaoSegurar;
    QLabel* LabelLimiar;
    QLineEdit* EditLimiar;
    QComboBox* ComboCruzamento;
    QPushButton* BotaoCopiar;
    TTraceView* Vista;
    TOverview* Visao;
    QGridLayout* Figuras;
    QLabel* Aviso;
    QProgressBar* Progresso;
    QPushButton* Cancelar;

    // Handlers.
    void AbrirGravacaoClick();
    void ExportarPngClick(double scale);
    void ExportarSvgClick();
    void ExportarCsvClick();
    void SegurarToggled(bool held);
    void CopiarMedidasClick();
    void LimiarChange();
    void CancelarClick();

    // One frame of the live view: the newest readings drawn unless held, the
    // strip now and then, a recording's file read back. A timer calls it every
    // 40 ms.
    void LiveTick();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateControls();
    void BindEvents();
    void ShowTrace(std::unique_ptr<Trace> trace);
    void UpdateFigures();
    void UpdateTitle();
    void UpdateActions();
    void Tell(const QString& text);
    void StartWork(const QString& what);
    void WorkDone();
    // A recording made in the window: its file read back behind the ring.
    void LoadRecordingFile();
    // The recording's file grew (or ended).
    void FileGrew();
    void ShowPreview(std::unique_ptr<PreviewTrace> preview);
    void FileEnded(const QString& why);
    QString BaseName() const;
    // The lines skipped, file by file.
    QString SkippedNotice() const;

    const LiveHistory* history_ = nullptr;
    std::unique_ptr<Trace> trace_;
    LiveTrace* live_ = nullptr;
    FileTrace* file_ = nullptr;
    FilesTrace* files_ = nullptr;
    QByteArray path_;         // the file shown (the first of several)
    QList<QByteArray> names_; // what was opened, to read it again
    std::unique_ptr<series::Follower> follower_;
    TBackground* background_;
    QTimer* progressTimer_;
    QTimer* liveTimer_ = nullptr;
    std::uint64_t shownVersion_ = 0;
    int overviewTicks_ = 0;
    int recordingTicks_ = 0;
    std::size_t knownSize_ = 0;     // readings when the view last followed the file
    std::uint64_t layerSerial_ = 0; // the recording whose file is read or asked for
    Threshold threshold_;
    std::vector<FigureRow> rows_;
    std::vector<QLabel*> rowNames_, rowValues_;
    bool previewMoved_ = false; // the user moved the preview's view
    QString skippedNotice_;
    QString endNotice_;
    QString startOver_; // why the file is being read again from its start
};

} // namespace review
