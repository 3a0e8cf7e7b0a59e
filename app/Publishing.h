#pragma once
// Publishing the measurements from the main window to an MQTT broker: the
// item "Publicar medidas..." in "Arquivo" opens a small dialog with the
// broker's address, the password and the authorities (CA) an mqtts broker's
// certificate is checked against; "Publicar" starts, "Parar" stops, and the
// dialog shows how the link stands. Every reading goes over as the line the
// recording writes of it (record/LineSink.h: never waiting, locking or
// allocating), "Missing" when the display has none, and each crossing the
// alarm counts.
//
// A broker away changes nothing in the display, the alarm or a recording:
// the readings wait in the publisher's queue and go once it is back. What
// the user must hear of (the broker away, refused credentials, a certificate
// that does not verify, readings dropped from a full queue) comes in one
// message box at a time, after the tick.
//
// The address and the CA file are kept in tensio.log in a section of their
// own ([Publicacao]), read with the window's settings and written with them.
// The password never is: it is kept in memory for the session only, or read
// from TENSIOGRAF_MQTT_PASSWORD when the field is empty.

#include "broker/Payloads.h"
#include "broker/Secret.h"
#include "record/LineSink.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;
class TIniFile;

namespace acquisition {
struct Sample;
} // namespace acquisition

namespace broker {
class Publisher;
struct Event;
} // namespace broker

// The dialog: its whole layout in CreateControls, one control a line.
class TPublishDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPublishDialog(QWidget* parent = nullptr);

    QLabel* LabelEndereco;
    QLineEdit* EditEndereco;
    QLabel* LabelSenha;
    QLineEdit* EditSenha;
    QLabel* LabelCA;
    QLineEdit* EditCA;
    QPushButton* BotaoCA;
    QLabel* LabelEstado;
    QPushButton* BotaoPublicar;
    QPushButton* BotaoParar;
    QPushButton* BotaoFechar;

private:
    void CreateControls();
};

class TPublishing : public QObject {
    Q_OBJECT
public:
    // The window (parent of the dialog and the boxes, and owner of this),
    // and the lines that go to the broker while publishing.
    TPublishing(QWidget* window, TLineSink& lines);
    ~TPublishing() override;

    // A reading whose value no message can carry, from the tick: told once,
    // after it.
    void Unpublishable(const char* value) noexcept;
    // Opens the dialog ("Publicar medidas...").
    void ShowDialog();

    // Starts publishing to address (a password given, else the variable's);
    // false with a message shown when it cannot start. Publishing already
    // under way is stopped first.
    bool Start(const QString& address, const QString& caFile, const QString& password);
    // Stops publishing at once; the broker is given a moment for what is
    // left, on a thread of its own, and what it did not take is told after.
    void Stop();
    bool Publishing() const noexcept { return publisher_ != nullptr; }

    // What the dialog shows of the link.
    QString StateText() const { return stateText_; }

    // The settings' section, read with the window's and written with them.
    void Restore(const TIniFile& ini);
    void Save(TIniFile& ini) const;
    QString Address() const { return address_; }
    QString CaFile() const { return caFile_; }

    static const QString kSection;

    // How long a stop gives the broker for the readings left.
    int StopWaitMs = 2000;

private:
    void Told(const broker::Event& event, std::uint64_t generation);
    // Stops the publisher away from this thread (a connection attempt may
    // hold it for seconds); what it did not deliver is told after.
    void LetGo(std::unique_ptr<broker::Publisher> publisher, int waitMs);
    void SetState(const QString& text);
    // One box at a time: what comes while one is open follows in the next.
    void Tell(const QString& text);
    void UpdateDialog();

    QWidget* window_;
    TPublishDialog* dialog_ = nullptr;
    std::unique_ptr<broker::Publisher> publisher_;
    std::uint64_t generation_ = 0; // publisher_'s start: earlier ones' events are old
    std::uint64_t stopSerial_ = 0;
    std::map<std::uint64_t, std::thread> stopping_; // publishers being stopped
    TLineSink& lines_;
    QString address_, caFile_;
    broker::Secret password_; // this session's, never saved
    QString stateText_;
    bool toldUnpublishable_ = false;
    bool unpublishablePending_ = false;
    QStringList pending_;
    bool telling_ = false;
};
