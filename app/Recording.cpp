#include "app/Recording.h"

#include "platform/Application.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QPainter>
#include <QStandardPaths>

namespace {

const QString kCaption = QStringLiteral("Gravando");
// How long a stop waits for the file to take the last lines before it says
// so (the writer goes on alone after that).
constexpr int kStopWait = 3000;

QString AskWithFileDialog(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, QStringLiteral("Gravar medidas"), QString(),
                       QStringLiteral("Arquivos CSV (*.csv);;Todos os arquivos (*)"));
    dialog.setObjectName(QStringLiteral("DialogoGravar"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setDirectory(QFileInfo(suggested).absolutePath());
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

} // namespace

// ---- The indicator

TRecordIndicator::TRecordIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("IndicadorGravacao"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TRecordIndicator::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int dot = fm.ascent() * 2 / 3;
    return QSize(4 + dot + 4 + fm.horizontalAdvance(kCaption) + 6, fm.height());
}

void TRecordIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = fontMetrics();
    const int dot = fm.ascent() * 2 / 3;
    const QColor red(220, 0, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(QRectF(4, (height() - dot) / 2.0, dot, dot));
    p.setPen(red);
    p.drawText(QRect(4 + dot + 4, 0, width() - dot - 8, height()), Qt::AlignLeft | Qt::AlignVCenter,
               kCaption);
}

// ---- The recording

TRecording::TRecording(QWidget* window, QAction* start, QAction* stop, TRecordIndicator* indicator)
    : QObject(window), window_(window), start_(start), stop_(stop), indicator_(indicator) {
    AskFileName = AskWithFileDialog;
    recorder_.OnFailure = [this] { Failed(); };
    recorder_.OnStopped = [this] { Stopped(); };
    stopWait_ = new QTimer(this);
    stopWait_->setSingleShot(true);
    connect(stopWait_, &QTimer::timeout, this, [this] { Stopped(); });
    UpdateControls();
}

QString TRecording::SuggestedPath(const QDateTime& now) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QDir(folder).filePath(
        QStringLiteral("tensiograf-%1.csv").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

void TRecording::StartFromDialog() {
    if (recorder_.Recording() || recorder_.Stopping())
        return;
    const QString path =
        AskFileName ? AskFileName(window_, SuggestedPath(QDateTime::currentDateTime())) : QString();
    if (path.isEmpty())
        return;
    Start(path);
}

bool TRecording::Start(const QString& path) {
    const bool ok = recorder_.Start(path, /*regularFileOnly=*/true);
    UpdateControls();
    if (!ok)
        tg::ShowMessage(recorder_.Error());
    return ok;
}

void TRecording::Stop() {
    if (!recorder_.Recording() && !failurePending_) {
        // Nothing running (or a stop under way): nothing to wait for.
        if (!recorder_.Stopping())
            StopAndWait();
        return;
    }
    failurePending_ = false;
    recorder_.BeginStop();
    stopWait_->start(kStopWait);
    UpdateControls();
}

void TRecording::Stopped() {
    if (!recorder_.Stopping())
        return;
    stopWait_->stop();
    // The writer is done, or did not answer in time: it then goes on alone
    // and finishes if the file ever takes the lines.
    const bool ok = recorder_.Stop(std::chrono::milliseconds(0));
    UpdateControls();
    if (!ok)
        tg::ShowMessage(recorder_.Error());
}

void TRecording::StopAndWait() {
    stopWait_->stop();
    // False once for a recording that did not end whole, also when it had
    // ended on its own and its message was still to come.
    const bool ok = recorder_.Stop();
    failurePending_ = false;
    UpdateControls();
    if (!ok)
        tg::ShowMessage(recorder_.Error());
}

void TRecording::Failed() noexcept {
    if (failurePending_)
        return;
    failurePending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { ReportFailure(); }, Qt::QueuedConnection);
}

void TRecording::ReportFailure() {
    if (!failurePending_)
        return; // stopped meanwhile: that stop tells
    failurePending_ = false;
    // The writer has ended already, unless the file stopped answering: then
    // it is not waited for, and goes on alone.
    const bool ok = recorder_.Stop(std::chrono::milliseconds(0));
    UpdateControls();
    if (!ok)
        tg::ShowMessage(recorder_.Error());
}

void TRecording::UpdateControls() {
    const bool on = recorder_.Recording();
    // A new recording waits for the last one's file to be closed.
    start_->setEnabled(!on && !recorder_.Stopping());
    stop_->setEnabled(on);
    indicator_->setToolTip(
        on ? QStringLiteral("Gravando em %1").arg(QDir::toNativeSeparators(recorder_.FileName()))
           : QString());
    indicator_->setVisible(on);
}
