// The logger on the other sources: --port takes their names and --list-ports
// prints what a scan finds; a serial line over a pseudo-terminal is recorded
// line by line with its value and unit, and a writer that goes away is told
// once while the logger runs on to its end; libsigrok's demo device gives
// the values of its sine.

#include "PseudoTerminal.h"
#include "measure/Measurement.h"
#include "record/CommandLine.h"
#include "record/Logger.h"
#include "sources/Sources.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using cli::Parsed;

Parsed Parse(const QStringList& args, const QString& settings) {
    QList<QByteArray> bytes{"tensiograf"};
    for (const QString& a : args)
        bytes << a.toUtf8();
    return cli::Parse(bytes, settings);
}

TEST(CommandLineSources, PortTakesEverySourcesName) {
    QTemporaryDir dir;
    const QString settings = dir.filePath("tensio.log");
    const struct {
        const char* port;
        TPortNumber number;
        bool source;
        const char* name;
    } cases[] = {
        {"LPT2", TPortNumber::LPT2, false, "LPT2"},
        {"lpt3", TPortNumber::LPT3, false, "LPT3"},
        {"demo:channel=A1", TPortNumber::None, true, "demo:channel=A1"},
        {"demo:analog_channels=2:channel=A1:samplerate=20", TPortNumber::None, true,
         "demo:analog_channels=2:channel=A1:samplerate=20"},
        {"uni-t-ut61e-ser:conn=/dev/ttyUSB0", TPortNumber::None, true, "uni-t-ut61e-ser:conn=/dev/ttyUSB0"},
        {"/dev/ttyACM0", TPortNumber::None, true, "/dev/ttyACM0"},
        {"/dev/ttyACM0:baud=115200:label=A1", TPortNumber::None, true, "/dev/ttyACM0:baud=115200:label=A1"},
        {"/dev/ttyUSB0:counts=1023:vref=3.3", TPortNumber::None, true, "/dev/ttyUSB0:counts=1023:vref=3.3"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse({"--record", "a.csv", "--port", c.port}, settings);
        ASSERT_EQ(p.kind, Parsed::Record) << c.port << ": " << p.error.toStdString();
        EXPECT_EQ(p.options.port, c.number) << c.port;
        EXPECT_EQ(p.options.source, c.source) << c.port;
        EXPECT_EQ(p.options.portName, c.name) << c.port;
    }
    // Malformed names are refused before anything is touched, with the
    // parser's reason.
    const struct {
        const char* port;
        const char* mentions;
    } bad[] = {
        {"/dev/ttyACM0:baud=12", "Velocidade"},
        {"demo:channel", "sem valor"},
        {"/dev/ttyACM0:vref=5", "counts"},
        {"Demo", "não é o nome de uma fonte"},
        {"demo:", "Opção vazia"},
    };
    for (const auto& c : bad) {
        const Parsed p = Parse({"--record", "a.csv", "--port", c.port}, settings);
        ASSERT_EQ(p.kind, Parsed::Error) << c.port;
        EXPECT_TRUE(p.error.startsWith("--port: ")) << p.error.toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.mentions))) << p.error.toStdString();
    }
}

TEST(CommandLineSources, AStoredSourceIsTheLoggersToo) {
    QTemporaryDir dir;
    const QString settings = dir.filePath("tensio.log");
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[TMainScope]\nComboParalela_Text=demo:channel=A2\n");
    f.close();
    const Parsed p = Parse({"--record", "a.csv"}, settings);
    ASSERT_EQ(p.kind, Parsed::Record);
    EXPECT_TRUE(p.options.source);
    EXPECT_EQ(p.options.portName, "demo:channel=A2");
    EXPECT_TRUE(p.options.portSource.isEmpty());
}

TEST(CommandLineSources, ListPortsStandsAlone) {
    QTemporaryDir dir;
    const QString settings = dir.filePath("tensio.log");
    EXPECT_EQ(Parse({"--list-ports"}, settings).kind, Parsed::ListPorts);
    const Parsed with = Parse({"--list-ports", "--record", "a.csv"}, settings);
    ASSERT_EQ(with.kind, Parsed::Error);
    EXPECT_TRUE(with.error.contains("--record")) << with.error.toStdString();
    EXPECT_EQ(Parse({"--list-ports", "--help"}, settings).kind, Parsed::Help);
    EXPECT_TRUE(cli::HelpText("tensiograf", false).contains("--list-ports"));
    EXPECT_TRUE(cli::UsageText("tensiograf").contains("--list-ports"));
}

class LoggerSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path() const { return dir.filePath("medidas.csv"); }
    logger::Options Options(const std::string& name) const {
        logger::Options o;
        o.file = QFile::encodeName(Path());
        o.force = true;
        o.port = TPortNumber::None;
        o.portName = QString::fromStdString(name);
        o.source = true;
        return o;
    }
    QList<QByteArray> FileLines() const {
        QFile f(Path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray all = f.readAll();
        EXPECT_TRUE(all.endsWith('\n'));
        QList<QByteArray> lines = all.split('\n');
        lines.removeLast();
        return lines;
    }
    // Ticks until the source has given a reading of that sequence or later.
    static bool TickUntilReading(TLogger& run, std::uint64_t sequence) {
        return WaitFor([&] {
            sources::Reading r;
            return run.Source()->Latest(r) && r.sequence >= sequence;
        });
    }

    QTemporaryDir dir;
};

TEST_F(LoggerSourceTest, ASerialLineIsRecordedAndItsWriterGoingAwayIsToldOnce) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    TLogger run(Options(pty.Device() + ":baud=115200"));
    int ended = -1;
    run.OnEnd = [&ended](int status) { ended = status; };
    ASSERT_EQ(run.Start(), logger::kExitOk);
    ASSERT_TRUE(run.Source());
    run.Tick(); // nothing read yet: no line

    // The line under way when the port opened is dropped, as is noise.
    ASSERT_TRUE(pty.Write("7.7\n\x01\x02garbage\n1.25\n"));
    ASSERT_TRUE(TickUntilReading(run, 1));
    run.Tick();
    run.Tick(); // the value held on the display is no new line
    ASSERT_TRUE(pty.Write("A0:-0.5V\n"));
    ASSERT_TRUE(TickUntilReading(run, 2));
    run.Tick();

    pty.CloseWriter();
    ASSERT_TRUE(WaitFor([&] { return run.Source()->Lost(); }));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        run.Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(pty.Device()), std::string::npos) << err;
    EXPECT_EQ(err.find(pty.Device(), err.find(pty.Device()) + 1), std::string::npos) << "once: " << err;
    EXPECT_EQ(ended, -1) << "the logger runs on";
    EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);

    const QList<QByteArray> lines = FileLines();
    ASSERT_EQ(lines.size(), 1 + 2) << "one line a reading; none before the first or after the loss";
    EXPECT_EQ(lines[0], "time,seconds,reading,volts,range,gain,value,unit,qualifiers");
    EXPECT_TRUE(lines[1].endsWith(",,1.25,5,1,1.25,V,")) << lines[1].constData();
    EXPECT_TRUE(lines[2].endsWith(",,-0.5,5,1,-0.5,V,")) << lines[2].constData();
}

// A device at 2 readings a second and one at 500: the file holds exactly
// the lines sent, in order, with their values, each stamped within 10 ms of
// its sending; nothing repeated to fill the ticks, nothing lost between two.
TEST_F(LoggerSourceTest, EachLineSentIsOneLineStampedWhenSent) {
    for (const auto& [rate, count] : {std::pair{2, 6}, std::pair{500, 500}}) {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.Ok());
        TLogger run(Options(pty.Device() + ":baud=115200"));
        ASSERT_EQ(run.Start(), logger::kExitOk);
        // The line under way when the port opened is dropped: one ends here.
        ASSERT_TRUE(pty.Write("\n"));
        {
            PacedWriter device(pty, rate, count);
            ASSERT_TRUE(WaitFor([&] {
                run.Tick();
                return device.Done() && run.Acquisition().Readings() >= std::uint64_t(device.Written());
            })) << rate
                << "/s: " << run.Acquisition().Readings() << " of " << device.Written();
            ASSERT_EQ(device.Written(), count);
            EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);
            const QList<QByteArray> lines = FileLines();
            ASSERT_EQ(lines.size(), 1 + count) << rate << "/s";
            int late = 0;
            for (int i = 0; i < count; ++i) {
                const QList<QByteArray> f = lines[i + 1].split(',');
                ASSERT_EQ(f.size(), 9) << lines[i + 1].constData();
                EXPECT_EQ(f[6], QByteArray::number(i) + ".25") << rate << "/s, line " << i;
                const qint64 at =
                    QDateTime::fromString(QString::fromLatin1(f[0]), Qt::ISODateWithMs).toMSecsSinceEpoch();
                const long long off = std::llabs(at - device.Sent()[std::size_t(i)]);
                // A line is stamped when it arrives: within 10 ms of its sending,
                // but for the odd one the system delivered late on a busy machine
                // (a pseudo-terminal's lines go through a kernel worker).
                late += off > 10;
                EXPECT_LE(off, 250) << rate << "/s: " << lines[i + 1].constData();
            }
            EXPECT_LE(late, (count + 19) / 20)
                << rate << "/s: lines stamped more than 10 ms after their sending";
        }
    }
}

// A line that goes quiet but stays connected: no line is recorded while its
// last reading is too old, which is told once, and recording resumes by
// itself when it sends again.
TEST_F(LoggerSourceTest, ASilentLineRecordsNothingUntilItSendsAgain) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    TLogger run(Options(pty.Device()));
    ASSERT_EQ(run.Start(), logger::kExitOk);
    testing::internal::CaptureStderr();
    // A few lines 10 ms apart: its pace is known.
    ASSERT_TRUE(pty.Write("torn\n"));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pty.Write(std::to_string(1 + i) + ".5\n"));
        ASSERT_TRUE(WaitFor([&] {
            run.Tick();
            sources::Reading r;
            return run.Source()->Latest(r) && r.value == 1.5 + i;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Silent for longer than max(2 s, 3 periods): told once, and nothing
    // recorded meanwhile.
    ASSERT_TRUE(WaitFor([&] {
        run.Tick();
        return run.Acquisition().State() == acquisition::State::Stale;
    }));
    // Ticks go on for a while without a line.
    const auto staleSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] {
        run.Tick();
        return std::chrono::steady_clock::now() - staleSince > std::chrono::milliseconds(600);
    }));
    ASSERT_TRUE(pty.Write("9.25\n"));
    ASSERT_TRUE(WaitFor([&] {
        run.Tick();
        sources::Reading r;
        return run.Source()->Latest(r) && r.value == 9.25;
    }));
    run.Tick();
    EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::size_t silent = err.find("não envia medidas há");
    EXPECT_NE(silent, std::string::npos) << err;
    EXPECT_EQ(err.find("não envia medidas", silent + 1), std::string::npos) << "once: " << err;
    EXPECT_NE(err.find("voltou a enviar medidas"), std::string::npos) << err;

    const QList<QByteArray> lines = FileLines();
    // The lines while it was silent are those of its first 2 s at most, then
    // none until 9.25: every line after the first 9.25 holds it.
    qsizetype firstNew = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].contains(",9.25,") && firstNew < 0)
            firstNew = i;
    }
    ASSERT_GT(firstNew, 0);
    const double lastOld = lines[firstNew - 1].split(',')[1].toDouble();
    const double firstOfNew = lines[firstNew].split(',')[1].toDouble();
    EXPECT_GE(firstOfNew - lastOld, 0.5) << "a gap in the seconds, not made-up lines";
    // The file is written on the recorder's own thread: the lines held at
    // 5.5 are found in it, not counted while it is being written.
    qsizetype firstHeld = -1;
    for (qsizetype i = 1; i < firstNew && firstHeld < 0; ++i)
        if (lines[i].contains(",5.5,"))
            firstHeld = i;
    ASSERT_GT(firstHeld, 0);
    for (qsizetype i = firstHeld; i < firstNew; ++i)
        EXPECT_TRUE(lines[i].contains(",5.5,")) << lines[i].constData();
}

// A line whose every line is skipped (a wrong line speed, NaNs, noise):
// told with the count and the reason, and the run that recorded nothing
// ends with status 1.
TEST_F(LoggerSourceTest, ALineWhoseEveryLineIsSkippedIsToldAndEndsWithStatusOne) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ok());
    TLogger run(Options(pty.Device()));
    int ended = -1;
    run.OnEnd = [&ended](int status) { ended = status; };
    ASSERT_EQ(run.Start(), logger::kExitOk);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pty.Write("torn\nnan\ninf\n0x10\n"));
    ASSERT_TRUE(WaitFor([&] {
        run.Tick();
        return run.Source()->SkippedInputs().count == 3;
    }));
    run.Tick();
    EXPECT_EQ(run.End(logger::kExitOk), logger::kExitWriteError);
    EXPECT_EQ(ended, logger::kExitWriteError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("3 linhas ignoradas: número malformado"), std::string::npos) << err;
    EXPECT_NE(err.find("Nenhuma medida foi gravada"), std::string::npos) << err;
    EXPECT_EQ(FileLines().size(), 1) << "the header only";
}

TEST_F(LoggerSourceTest, ASourceThatCannotBeOpenedLeavesNoFile) {
    PseudoTerminal held;
    ASSERT_TRUE(held.Ok());
    auto first = sources::OpenSource(held.Device());
    ASSERT_TRUE(first.source) << first.error;
    for (const std::string& name : {std::string("/dev/tensiograf-no-such-port"), held.Device(),
                                    std::string("no-such-driver:channel=A1")}) {
        TLogger run(Options(name));
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Start(), logger::kExitUsage) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(name), std::string::npos) << err;
        EXPECT_NE(err.find("não disponível"), std::string::npos) << err;
        EXPECT_FALSE(QFile::exists(Path())) << name;
    }
}

// A1 of the demo device is a sine of 10 V, 20 samples to the period: every
// sample is recorded once, in order (each the next of the sine), with the
// device's unit, and the lines' times step by its period.
TEST_F(LoggerSourceTest, TheDemoDevicesSine) {
    if (!sources::HaveSigrok())
        GTEST_SKIP() << "built without libsigrok";
    logger::Options o = Options("demo:channel=A1:samplerate=100");
    o.range = measure::kRange50;
    o.gain = 2;
    TLogger run(o);
    ASSERT_EQ(run.Start(), logger::kExitOk);
    ASSERT_TRUE(TickUntilReading(run, 1));
    ASSERT_TRUE(WaitFor([&] {
        run.Tick();
        return run.Acquisition().Readings() >= 60;
    }));
    EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);
    const QList<QByteArray> lines = FileLines();
    ASSERT_GE(lines.size(), 1 + 60);
    QSet<QByteArray> values;
    int lastStep = -1;
    double lastSeconds = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(',');
        ASSERT_EQ(f.size(), 9) << lines[i].constData();
        EXPECT_EQ(f[2], "") << "no byte";
        // The volts are the value as the field shows it.
        char shown[measure::kValueTextSize];
        const int n = measure::ShownValue(f[6].toDouble(), 4, measure::NumberBudget("V"), shown);
        EXPECT_EQ(f[3], QByteArray(shown, n)) << lines[i].constData();
        EXPECT_EQ(f[4], "50");
        EXPECT_EQ(f[5], "2");
        EXPECT_EQ(f[7], "V");
        const double v = f[6].toDouble();
        int step = -1;
        for (int k = 0; k < 20; ++k)
            if (std::fabs(v - 10 * std::sin(2 * M_PI * k / 20)) < 0.01)
                step = step < 0 || (lastStep >= 0 && k == (lastStep + 1) % 20) ? k : step;
        ASSERT_GE(step, 0) << "on the sine: " << lines[i].constData();
        if (lastStep >= 0) {
            EXPECT_EQ(step, (lastStep + 1) % 20) << "the next sample: " << lines[i].constData();
        }
        const double seconds = f[1].toDouble();
        if (lastSeconds >= 0) {
            EXPECT_GT(seconds, lastSeconds) << lines[i].constData();
        }
        lastStep = step;
        lastSeconds = seconds;
        values.insert(f[6]);
    }
    EXPECT_GE(values.size(), 5) << "the sine moves";
}

} // namespace
