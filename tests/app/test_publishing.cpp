// Publishing from the main window, to a real broker (mosquitto started by
// the test, tests/broker's fixture): "Arquivo" gains one item after its own,
// with an access key of its own; each tick's reading goes out with the
// display's own volts, each crossing the alarm counts with its direction and
// count; a broker away is told once and changes nothing in the window; a
// refusal is told and ends publishing; the settings keep the address and
// the authorities in a section of their own, and never a password.

#include "BrokerFixture.h"
#include "MainWindowFixture.h"

#include "app/Publishing.h"
#include "app/Recording.h"
#include "measure/Measurement.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace {

using brokertest::Collector;
using brokertest::Decode;
using brokertest::Mosquitto;
using brokertest::Received;
using brokertest::TempDir;

// Drives the main window through its menu, dialog and controls, and checks what reaches a
// subscriber at a real broker. A test puts a byte in with SetReading, Tick makes the window read
// it, the window publishes, a Collector gathers the messages by topic and Decode unpacks the
// readings. The broker's options are set before its Start, and the Collector subscribes before
// anything is published, so that no message is missed. Connections and deliveries take their own
// time, so results are awaited with qWaitFor up to this limit, while the window's own state is
// checked at once.
constexpr int kLongMs = 60000;

class PublishingTest : public MainWindowTest {
protected:
    // The variable is cleared before the base fixture's setup, so that a password set in the shell
    // that runs the tests cannot reach anything built there.
    void SetUp() override {
        ::unsetenv(broker::kPasswordVariable);
        MainWindowTest::SetUp();
    }
    // The base fixture is taken down first and the variable cleared after it, so the next test
    // starts without a password whatever this one did.
    void TearDown() override {
        MainWindowTest::TearDown();
        ::unsetenv(broker::kPasswordVariable);
    }
    // Port 0 stands for the fixture's own broker; another port, such as a hanging or unused one,
    // takes its place. The path lab/bancada is the prefix of the topics the tests subscribe to:
    // lab/bancada/readings, lab/bancada/alarm and lab/bancada/status.
    QString Url(int port = 0) const {
        return QStringLiteral("mqtt://127.0.0.1:%1/lab/bancada").arg(port ? port : mosquitto.port);
    }
    // A file that cannot be opened gives an empty text. A check that something is absent would
    // pass on that, so it needs a check beside it that something is present.
    QString IniText() const {
        QFile f(config.path() + "/tensiograf/tensio.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Publishing() is already true while the broker is still being sought, so a live connection is
    // recognised by the start of the state's text instead.
    bool Connected() const {
        return window->Publishing->StateText().startsWith(QStringLiteral("Publicando em"));
    }
    // The result is null when the window has no such child; the tests trigger Publicar1 before
    // they use it. The dialog is looked up in the current window, so the pointer must be fetched
    // again after the window is replaced.
    TPublishDialog* Dialog() const { return window->findChild<TPublishDialog*>(); }

    // Declared before the broker, which is built from it: members are destroyed in reverse order,
    // so the directory outlives the broker that uses it.
    TempDir dir;
    Mosquitto mosquitto{dir};
};

TEST_F(PublishingTest, ArquivoGainsOneItemAfterItsOwnWithItsOwnAccessKey) {
    const QList<QAction*> items = window->A1->actions();
    // An assertion and not an expectation, because the indexes up to 9 below would run past a
    // shorter list.
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items[0], window->Sair1);
    EXPECT_EQ(items[1], window->LimparTela1);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], window->Gravar1);
    EXPECT_EQ(items[4], window->PararGravacao1);
    EXPECT_TRUE(items[5]->isSeparator());
    EXPECT_EQ(items[6], window->RevisarTela1);
    EXPECT_EQ(items[7], window->AbrirGravacao1);
    EXPECT_TRUE(items[8]->isSeparator());
    EXPECT_EQ(items[9], window->Publicar1);
    EXPECT_EQ(window->Publicar1->text(), "P&ublicar medidas...");
    EXPECT_EQ(window->Publicar1->objectName(), "Publicar1");
    EXPECT_TRUE(window->Publicar1->shortcut().isEmpty());
    QSet<QKeySequence> keys;
    for (QAction* a : items) {
        if (a->isSeparator())
            continue;
        // The mnemonic comes from the letter after the ampersand, so "P&ublicar medidas..." gives
        // Alt+U. A text without an ampersand gives an empty key, and two items with the same
        // letter meet in the set.
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(key.isEmpty()) << a->text().toStdString();
        EXPECT_FALSE(keys.contains(key)) << a->text().toStdString();
        keys.insert(key);
    }
    EXPECT_EQ(window->Ajuda1->actions(), QList<QAction*>{window->Sobre1});

    // The item opens the dialog, which tells that nothing is published.
    Show();
    window->Publicar1->trigger();
    TPublishDialog* d = Dialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Publicar medidas");
    EXPECT_EQ(d->LabelEstado->text(), "Não publica.");
    EXPECT_FALSE(d->BotaoParar->isEnabled());
    EXPECT_EQ(d->EditSenha->echoMode(), QLineEdit::Password);
    d->BotaoFechar->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(boxes.messages.isEmpty());
}

TEST_F(PublishingTest, EachTicksReadingAndEachCountedCrossingGoOut) {
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    // The wildcard takes in readings, alarm and status together, so one collector serves the whole
    // test.
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/#"));
    Show();
    // The dialog's button starts it.
    window->Publicar1->trigger();
    Dialog()->EditEndereco->setText(Url());
    Dialog()->BotaoPublicar->click();
    ASSERT_TRUE(window->Publishing->Publishing()) << boxes.messages.join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(); }, kLongMs))
        << window->Publishing->StateText().toStdString();
    EXPECT_TRUE(Dialog()->BotaoParar->isEnabled());
    EXPECT_TRUE(Dialog()->LabelEstado->text().startsWith("Publicando em mqtt://127.0.0.1:"));

    window->Barraalt->setValue(50);
    window->Alarme->setChecked(true);
    // 40 %, 60 % (up, 1), 50 %, 30 %, 70 % (up, 2); then downwards: 40 % (down, 3).
    std::vector<std::uint8_t> ticks = {102, 153, 128, 77, 179};
    // The bytes are parts of 255: 102 is 40 %, 153 is 60 % and 77 is about 30 %. Against the
    // threshold of 50, the steps 102 to 153 and 77 to 179 are the two upward crossings.
    for (std::uint8_t b : ticks) {
        SetReading(b);
        Tick();
    }
    window->RadioSubida->setChecked(false);
    window->RadioDescida->setChecked(true);
    // Coming from 179, the byte 102 crosses downwards and makes the third count. The step from 102
    // to 140, about 55 %, crosses upwards again but must not count, since the downward direction
    // is now chosen; 141 and 142 stay above the threshold.
    for (std::uint8_t b : {102, 140, 141, 142}) {
        SetReading(b);
        Tick();
        ticks.push_back(b);
    }
    EXPECT_EQ(window->AlarmCount, 3);
    // One message may carry several readings, so decoded readings are counted and not messages.
    // Waiting for at least the expected number lets the exact comparison below catch extra ones.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= ticks.size(); },
        kLongMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.Messages("lab/bancada/alarm").size() >= 3; }, kLongMs));

    const Received r = Decode(bench.Messages("lab/bancada/readings"));
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.readings.size(), ticks.size());
    std::uint64_t seq = 0;
    // The sequence numbers must run 0, 1, 2 and so on without a gap. The assertion also keeps seq
    // a valid index into ticks, where the byte behind this reading is found.
    for (const auto& [s, reading] : r.readings) {
        ASSERT_EQ(s, seq);
        QString shown = measure::VoltageText(ticks[seq], measure::kRange5.textFactor, u'.');
        shown.chop(1); // the unit
        EXPECT_EQ(QString::fromStdString(reading.second), shown) << "tick " << seq;
        ++seq;
    }
    const std::vector<std::string> alarms = bench.Messages("lab/bancada/alarm");
    ASSERT_EQ(alarms.size(), 3u);
    const char* directions[] = {"up", "up", "down"};
    // The count goes on from 2 to 3 when the direction changes; it does not start again for the
    // new direction.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject a =
            QJsonDocument::fromJson(QByteArray::fromStdString(alarms[std::size_t(i)])).object();
        EXPECT_EQ(a.value("direction").toString(), directions[i]) << alarms[std::size_t(i)];
        EXPECT_EQ(a.value("count").toInt(), i + 1) << alarms[std::size_t(i)];
        EXPECT_TRUE(a.value("time").toString().contains('T')) << alarms[std::size_t(i)];
    }

    Dialog()->BotaoParar->click();
    EXPECT_FALSE(window->Publishing->Publishing());
    EXPECT_EQ(Dialog()->LabelEstado->text(), "Não publica.");
    // The collector hears of the end in its own time, so the last status is polled, although the
    // window itself shows the stop at once.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bench.Messages("lab/bancada/status").back() == "offline"; }, kLongMs));
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
}

// A window that records and publishes sends exactly the lines it writes:
// each published (seconds, value) is a line of its file, every line is
// published, and a recording started while publishing begins a new run
// whose seconds are the new file's.
TEST_F(PublishingTest, WhatIsPublishedIsTheRecordingsOwnLines) {
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings"));
    Show();
    const QString first = config.path() + "/primeira.csv", second = config.path() + "/segunda.csv";
    // The recording begins before publishing, and no tick comes until the connection stands, so
    // the first run can be compared with the first file from its first line on.
    ASSERT_TRUE(window->Recording->Start(first));
    ASSERT_TRUE(window->Publishing->Start(Url(), QString(), QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(); }, kLongMs));
    // Lines a moment apart, so their seconds differ.
    const auto ticks = [&](int n, int from) {
        // With 30 ticks the bytes run from 0 to 203, or from 40 to 243 in the second call, so the
        // cast to a byte does not wrap.
        for (int i = 0; i < n; ++i) {
            SetReading(std::uint8_t(from + i * 7));
            Tick();
            QTest::qWait(3);
        }
    };
    ticks(30, 0);
    window->Recording->StopAndWait();
    ASSERT_TRUE(window->Recording->Start(second));
    ticks(30, 40);
    window->Recording->StopAndWait();

    // Each run's (seconds, value) pairs, in order.
    using Pairs = std::vector<std::pair<QString, QString>>;
    const auto published = [&] {
        // The map sorts runs by their identifier, which says nothing about time. The vector keeps
        // the order in which they first appear, so order[0] can be matched with the first file.
        std::map<QString, Pairs> runs;
        std::vector<QString> order;
        for (const std::string& m : bench.Messages("lab/bancada/readings")) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m)).object();
            const QString run = o.value("run").toString();
            if (!runs.count(run))
                order.push_back(run);
            const QJsonArray seconds = o.value("seconds").toArray(), values = o.value("values").toArray();
            // Numbers in a message are written as the file's fields are: seconds with three
            // decimals, values with 17 significant digits. Those digits identify a double exactly,
            // so 2.5 in a message equals 2.50 in the file once both have been parsed.
            for (int i = 0; i < seconds.size(); ++i)
                runs[run].push_back(
                    {seconds.at(i).isString() ? seconds.at(i).toString()
                                              : QString::number(seconds.at(i).toDouble(), 'f', 3),
                     values.at(i).isString() ? values.at(i).toString()
                                             : QString::number(values.at(i).toDouble(), 'g', 17)});
        }
        return std::make_pair(order, runs);
    };
    const auto fileLines = [](const QString& path) {
        Pairs lines;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        QList<QByteArray> all = f.readAll().split('\n');
        // The header at index 0 is skipped, and so is the empty piece that split leaves after the
        // last newline: a header and 30 lines give 32 pieces, of which 1 to 30 are read.
        for (qsizetype i = 1; i + 1 < all.size(); ++i) {
            const QList<QByteArray> fields = all[i].split(',');
            lines.push_back(
                {QString::fromLatin1(fields[1]), QString::number(QByteArray(fields[6]).toDouble(), 'g', 17)});
        }
        return lines;
    };
    const Pairs a = fileLines(first), b = fileLines(second);
    ASSERT_EQ(a.size(), 30u);
    ASSERT_EQ(b.size(), 30u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto [order, runs] = published();
            // The size is tested first, since order[1] does not exist until the second run has
            // begun. A third run would keep this false and end the wait in a failure.
            return order.size() == 2 && runs.at(order[1]).size() >= b.size();
        },
        kLongMs));
    const auto [order, runs] = published();
    ASSERT_EQ(order.size(), 2u) << "one run per origin of the seconds";
    EXPECT_EQ(runs.at(order[0]), a) << "the first file's lines";
    EXPECT_EQ(runs.at(order[1]), b) << "the second file's lines, from its own start";
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
}

// A broker away at the start is told once; the display and a recording go on
// as ever, and what was read meanwhile is published once it comes.
TEST_F(PublishingTest, ABrokerAwayIsToldOnceAndChangesNothingInTheWindow) {
    // The broker comes up here just long enough for the collector to subscribe. It then stays down
    // until the window has taken every reading.
    mosquitto.persistence = true;
    ASSERT_TRUE(mosquitto.Start());
    Collector bench(dir, "bench");
    ASSERT_TRUE(bench.Start(mosquitto.port, "lab/bancada/readings", true));
    mosquitto.Stop();
    Show();
    QTemporaryDir files;
    // Takes the place of the question for a file name, so that Gravar1 can start a recording with
    // nobody there to answer.
    window->Recording->AskFileName = [&](QWidget*, const QString&) { return files.filePath("m.csv"); };
    window->Gravar1->trigger();
    ASSERT_TRUE(window->Recording->Recording());
    ASSERT_TRUE(window->Publishing->Start(Url(), QString(), QString()));
    // The ticks wait for this message, so that the absence is already known when the 50 readings
    // are taken.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, kLongMs));
    EXPECT_TRUE(boxes.messages[0].contains("As medidas esperam na fila")) << boxes.messages[0].toStdString();
    for (int i = 0; i < 50; ++i) {
        SetReading(std::uint8_t(100 + i));
        Tick();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(window->Display->text(), measure::VoltageText(149, measure::kRange5.textFactor, u'.'))
        << "the display goes on";
    EXPECT_EQ(window->Recording->Recorder().Lines(), 50) << "so does the recording";
    ASSERT_TRUE(mosquitto.Start());
    // Nothing in the test asks for a new connection: the publisher must find the returned broker
    // by itself, and gets more time for it than the other waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Connected(); }, 90000))
        << window->Publishing->StateText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Decode(bench.Messages("lab/bancada/readings")).readings.size() >= 50; }, kLongMs));
    const Received r = Decode(bench.Messages("lab/bancada/readings"));
    ASSERT_EQ(r.readings.size(), 50u);
    // Numbers 0 to 49 show that counting began with the first tick and not with the connection,
    // and that the oldest readings were kept as well as the newest.
    EXPECT_EQ(r.readings.begin()->first, 0u);
    EXPECT_EQ(r.readings.rbegin()->first, 49u);
    // The return of the broker brings no message of its own, and the outage is not told a second
    // time.
    EXPECT_EQ(boxes.messages.size(), 1) << boxes.messages.join('\n').toStdString();
}

TEST_F(PublishingTest, ARefusalIsToldAndEndsPublishing) {
    mosquitto.anonymous = false;
    ASSERT_TRUE(mosquitto.Start());
    Show();
    // Start succeeds although the broker will refuse: the refusal comes back later and is told by
    // a message. Unlike an absent broker, it also ends publishing.
    ASSERT_TRUE(window->Publishing->Start(Url(), QString(), QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.messages.isEmpty(); }, kLongMs));
    EXPECT_TRUE(boxes.messages[0].contains("recusou a conexão sem usuário"))
        << boxes.messages[0].toStdString();
    EXPECT_TRUE(boxes.messages[0].endsWith("A publicação parou.")) << boxes.messages[0].toStdString();
    EXPECT_FALSE(window->Publishing->Publishing());
    // The ticks go on without it.
    SetReading(10);
    Tick();
    EXPECT_EQ(boxes.messages.size(), 1);
}

// A port whose connections hang: a listener that never accepts, its queue
// full, so that the kernel leaves further attempts unanswered.
class HangingPort {
public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back into the
    // same address that the clients then connect to. On any failure port is left at 0, or set back
    // to 0, which the test checks before using it.
    HangingPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port = ntohs(a.sin_port);
        // Connections until one is left unanswered.
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, because a blocking connect would itself hang on the very attempt that
            // finds the queue full.
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            clients_.push_back(c);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                continue;
            pollfd p{c, POLLOUT, 0};
            // An answered attempt becomes writable, so poll returns above 0 and the next client is
            // tried. No event within 300 ms means the handshake got no reply, which is the state
            // wanted.
            if (::poll(&p, 1, 300) == 0)
                return; // full
        }
        // All 16 attempts were answered, so the port does not hang here and must not be used.
        port = 0;
    }
    ~HangingPort() {
        for (int c : clients_)
            ::close(c);
        ::close(listener_);
    }
    int port = 0;

private:
    int listener_ = -1;
    // The connections are kept open until the end, since they are what fills the listener's queue.
    std::vector<int> clients_;
};

// "Parar" while the publisher's connection attempt hangs: the window's
// thread does not wait for it (it used to, 2.5 s), and the ticks go on.
TEST_F(PublishingTest, StoppingNeverWaitsOnTheWindowsThread) {
    HangingPort hanging;
    ASSERT_NE(hanging.port, 0);
    Show();
    ASSERT_TRUE(window->Publishing->Start(Url(hanging.port), QString(), QString()));
    QElapsedTimer stopping;
    stopping.start();
    window->Publishing->Stop();
    // The limit lies well under the 2.5 s of a wait for the hanging attempt, yet leaves room for a
    // slow machine.
    EXPECT_LT(stopping.elapsed(), 1000);
    EXPECT_FALSE(window->Publishing->Publishing());
    EXPECT_EQ(window->Publishing->StateText(), QStringLiteral("Não publica."));
    SetReading(10);
    Tick();
    EXPECT_TRUE(boxes.messages.isEmpty()) << boxes.messages.join('\n').toStdString();
}

TEST_F(PublishingTest, TheSettingsKeepTheAddressAndAuthoritiesNeverThePassword) {
    // A text found nowhere else in the test's input, so finding it in the settings or in a message
    // can mean just one thing: the password got out.
    const QString secret = QStringLiteral("Senha-Secreta-41d7");
    brokertest::Certificates certs;
    std::string error;
    ASSERT_TRUE(brokertest::MakeCertificates(dir, certs, error)) << error;
    const QString ca = QString::fromStdString(certs.ca);
    Show();
    window->Publicar1->trigger();
    TPublishDialog* d = Dialog();
    // No broker there: publishing waits for it, which is told.
    const QString address =
        QStringLiteral("mqtts://ana@127.0.0.1:%1/lab/bancada").arg(brokertest::FreePort());
    d->EditEndereco->setText(address);
    d->EditCA->setText(ca);
    d->EditSenha->setText(secret);
    d->BotaoPublicar->click();
    ASSERT_TRUE(window->Publishing->Publishing()) << boxes.messages.join('\n').toStdString();
    // A password typed into an address in the port box is refused, and not kept.
    window->ComboParalela->setText(QStringLiteral("mqtt://ana:") + secret + QStringLiteral("@broker/lab"));
    // Setting the text does not confirm it, so the handler is called directly, as if the entry had
    // been confirmed in the box.
    window->ComboParalela->OnConfirm(window->ComboParalela);
    window->close();
    const QString ini = IniText();
    // The section is compared as one run of text, so a further key between its heading, the
    // address and the authorities would be noticed too.
    EXPECT_TRUE(ini.contains("[Publicacao]\nEndereco=" + address + "\nArquivoCA=" + ca + "\n"))
        << ini.toStdString();
    EXPECT_TRUE(ini.contains("ComboParalela_Text=mqtt://ana@broker/lab\n")) << ini.toStdString();
    EXPECT_FALSE(ini.contains(secret)) << ini.toStdString();
    // The refusal of the typed address must not quote the password back, so the messages are
    // searched as well as the file.
    for (const QString& m : boxes.messages)
        EXPECT_FALSE(m.contains(secret)) << m.toStdString();

    // The next session finds them in the dialog, with no password.
    window = std::make_unique<TMainScope>();
    // The new window was built before the assignment destroyed the old one, so settings it read
    // while being built had to be on disk by the close above.
    Show();
    window->Publicar1->trigger();
    // The dialog is looked up anew, since d belonged to the window that is gone.
    EXPECT_EQ(Dialog()->EditEndereco->text(), address);
    EXPECT_EQ(Dialog()->EditCA->text(), ca);
    EXPECT_EQ(Dialog()->EditSenha->text(), "");
    EXPECT_FALSE(window->Publishing->Publishing()) << "a new session publishes when asked";
}

} // namespace
