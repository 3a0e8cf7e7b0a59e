// The command line and the logger: options checked before anything is
// touched, the ones left out taken from the window's settings file (never
// written), the port claimed before the file is made, one line per tick
// with the window's arithmetic, and the file ended whole.

#include "parport/RecordingPortBackend.h"
#include "record/CommandLine.h"
#include "record/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

namespace {

using cli::Parsed;

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Settings() const { return dir.filePath("tensio.log"); }
    void Seed(const QByteArray& keys) {
        QFile f(Settings());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[TMainScope]\n" + keys);
    }
    Parsed Parse(const QStringList& args) const {
        QList<QByteArray> bytes{"tensiograf"};
        for (const QString& a : args)
            bytes << a.toUtf8();
        return cli::Parse(bytes, Settings());
    }

    QTemporaryDir dir;
};

TEST_F(CommandLineTest, OnlyQtsOwnWindowOptionsLeaveTheWindowToOpen) {
    const struct {
        std::vector<const char*> args;
        bool commandLine;
    } cases[] = {
        {{}, false},
        {{"-platform", "offscreen"}, false},
        {{"--platform", "xcb", "-session", "1234", "-reverse"}, false},
        {{"-style=fusion", "-qwindowgeometry", "600x400"}, false},
        {{"--record", "x.csv"}, true},
        {{"--help"}, true},
        {{"-v"}, true},
        {{"-platform", "offscreen", "--version"}, true},
        {{"--bogus"}, true},
        {{"medidas.csv"}, true},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("tensiograf")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(cli::WantsCommandLine(int(argv.size()), argv.data()), c.commandLine) << c.args.size();
    }
}

TEST_F(CommandLineTest, TheOptionsAndTheirDefaults) {
    const Parsed defaults = Parse({"--record", "a.csv"});
    ASSERT_EQ(defaults.kind, Parsed::Record) << defaults.error.toStdString();
    EXPECT_EQ(defaults.options.file, "a.csv");
    EXPECT_EQ(defaults.options.port, TPortNumber::LPT1);
    EXPECT_EQ(defaults.options.interval, 1);
    EXPECT_EQ(defaults.options.range.fullScale, 5);
    EXPECT_EQ(defaults.options.gain, 1);
    EXPECT_EQ(defaults.options.seconds, 0);
    EXPECT_FALSE(defaults.options.force);

    const Parsed all = Parse({"--record", "-", "--port", "lpt3", "--interval", "30", "--range", "50",
                              "--gain", "10", "--seconds", "0.5", "--force"});
    ASSERT_EQ(all.kind, Parsed::Record) << all.error.toStdString();
    EXPECT_EQ(all.options.file, "-");
    EXPECT_EQ(all.options.port, TPortNumber::LPT3);
    EXPECT_EQ(all.options.portName, "LPT3");
    EXPECT_EQ(all.options.interval, 30);
    EXPECT_EQ(all.options.range.fullScale, 50);
    EXPECT_EQ(all.options.gain, 10);
    EXPECT_EQ(all.options.seconds, 0.5);
    EXPECT_TRUE(all.options.force);

    EXPECT_EQ(Parse({"--record=b.csv", "--interval=2"}).options.interval, 2);
    // A name that starts with dashes, given after '='.
    EXPECT_EQ(Parse({"--record=--port"}).options.file, "--port");
    EXPECT_EQ(Parse({"--record", "-x.csv"}).options.file, "-x.csv");
    EXPECT_EQ(Parse({"--help"}).kind, Parsed::Help);
    EXPECT_EQ(Parse({"-h"}).kind, Parsed::Help);
    EXPECT_EQ(Parse({"--record", "a.csv", "--help"}).kind, Parsed::Help);
    EXPECT_EQ(Parse({"--version"}).kind, Parsed::Version);
    EXPECT_EQ(Parse({"-v"}).kind, Parsed::Version);
}

TEST_F(CommandLineTest, BadOptionsAreRefusedWithWhatIsWrong) {
    const struct {
        QStringList args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "bogus"},
        {{"--record"}, "record"},
        {{"--record", ""}, "--record"},
        {{"--port", "LPT1"}, "--record"},
        {{"a.csv"}, "a.csv"},
        {{"--record", "a.csv", "b.csv"}, "b.csv"},
        {{"--record", "a.csv", "--port", "LPT4"}, "LPT4"},
        {{"--record", "a.csv", "--port", "COM1"}, "COM1"},
        {{"--record", "a.csv", "--interval", "0"}, "--interval"},
        {{"--record", "a.csv", "--interval", "31"}, "--interval"},
        {{"--record", "a.csv", "--interval", "1.5"}, "--interval"},
        {{"--record", "a.csv", "--interval", "+2"}, "--interval"},
        {{"--record", "a.csv", "--range", "5.0"}, "--range"},
        {{"--record", "a.csv", "--range", "12"}, "--range"},
        {{"--record", "a.csv", "--gain", "0"}, "--gain"},
        {{"--record", "a.csv", "--gain", "11"}, "--gain"},
        {{"--record", "a.csv", "--gain", "x"}, "--gain"},
        {{"--record", "a.csv", "--seconds", "0"}, "--seconds"},
        {{"--record", "a.csv", "--seconds", "-3"}, "--seconds"},
        {{"--record", "a.csv", "--seconds", "2,5"}, "--seconds"},
        {{"--record", "a.csv", "--seconds", "inf"}, "--seconds"},
        {{"--record", "a.csv", "--seconds", "nan"}, "--seconds"},
        {{"--record", "a.csv", "--gain", "2", "--gain", "3"}, "gain"},
        // An option where the file's name should be is not taken for one.
        {{"--record", "--port", "LPT1"}, "falta o valor de '--record'"},
        {{"--port", "--record", "a.csv"}, "falta o valor de '--port'"},
        {{"--record", "a.csv", "--force=yes"}, "--force"},
        {{"--record", "a.csv", "--seconds"}, "falta o valor de '--seconds'"},
        // Publishing: an address, and its password's file and authorities
        // only where they apply.
        {{"--record", "a.csv", "--publish", "http://broker/lab"}, "--publish"},
        {{"--record", "a.csv", "--publish", "mqtt://broker"}, "prefixo"},
        {{"--record", "a.csv", "--publish", "mqtt://broker/lab/#"}, "curingas"},
        {{"--record", "a.csv", "--publish", "mqtt://ana:segredo@broker/lab"}, "TENSIOGRAF_MQTT_PASSWORD"},
        {{"--record", "a.csv", "--password-file", "senha"}, "--publish"},
        {{"--record", "a.csv", "--port", "mqtt://ana@broker/lab", "--password-file", "senha"},
         "TENSIOGRAF_MQTT_PASSWORD"},
        {{"--record", "a.csv", "--publish", "mqtt://broker/lab", "--password-file", ""}, "--password-file"},
        {{"--record", "a.csv", "--publish", "mqtt://broker/lab", "--cafile", "ca.pem"}, "mqtts://"},
        {{"--record", "a.csv", "--cafile", "ca.pem"}, "mqtts://"},
        {{"--record", "a.csv", "--port", "mqtt://broker/lab", "--cafile", "ca.pem"}, "mqtts://"},
        {{"--list-ports", "--publish", "mqtt://broker/lab"}, "--publish"},
        // A file per day or hour takes the fields of digits alone.
        {{"--record", "b1-%Y-%m-%d-%S.csv"}, "%S"},
        {{"--record", "b1-%A.csv"}, "%A"},
        {{"--record", "b1-%"}, "--record"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.kind, Parsed::Error) << c.args.join(' ').toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.mentions))) << p.error.toStdString();
        EXPECT_FALSE(p.error.contains(QStringLiteral("segredo"))) << "a password is never repeated";
    }
}

TEST_F(CommandLineTest, PublishingTakesAnAddressAPasswordFileAndAuthorities) {
    const Parsed plain = Parse({"--record", "a.csv", "--publish", "mqtt://127.0.0.1/lab/bancada1"});
    ASSERT_EQ(plain.kind, Parsed::Record) << plain.error.toStdString();
    EXPECT_TRUE(plain.options.publish);
    EXPECT_EQ(plain.options.publishAddress.host, "127.0.0.1");
    EXPECT_EQ(plain.options.publishAddress.port, 1883);
    EXPECT_EQ(plain.options.publishAddress.prefix, "lab/bancada1");
    EXPECT_TRUE(plain.options.passwordFile.empty());
    EXPECT_FALSE(Parse({"--record", "a.csv"}).options.publish);

    const Parsed all = Parse({"--record", "a.csv", "--publish=mqtts://ana@broker.local:9883/lab/b",
                              "--password-file", "/run/senha", "--cafile=/etc/lab-ca.pem"});
    ASSERT_EQ(all.kind, Parsed::Record) << all.error.toStdString();
    EXPECT_TRUE(all.options.publishAddress.tls);
    EXPECT_EQ(all.options.publishAddress.user, "ana");
    EXPECT_EQ(all.options.publishAddress.port, 9883);
    EXPECT_EQ(all.options.passwordFile, "/run/senha");
    EXPECT_EQ(all.options.caFile, "/etc/lab-ca.pem");

    // A remote bench on an mqtts broker takes the authorities too.
    const Parsed remote =
        Parse({"--record", "a.csv", "--port", "mqtts://broker.local/lab/b", "--cafile", "ca"});
    ASSERT_EQ(remote.kind, Parsed::Record) << remote.error.toStdString();
    EXPECT_TRUE(remote.options.source);
    EXPECT_EQ(remote.options.caFile, "ca");
}

// One dash before a long option's name is one clear error, not a list of
// unknown one-letter options.
TEST_F(CommandLineTest, OneDashBeforeALongNameIsOneClearError) {
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"-record", "x.csv"}, "opção desconhecida: '-record' (quis dizer '--record'?)"},
        {{"--record", "x.csv", "-seconds=3"}, "opção desconhecida: '-seconds=3' (quis dizer '--seconds'?)"},
        {{"--record", "x.csv", "-xyz"}, "opção desconhecida: '-xyz'"},
        {{"--bogus"}, "opção desconhecida: '--bogus'"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        ASSERT_EQ(p.kind, Parsed::Error) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.error, QString::fromUtf8(c.error));
    }
}

// A file's name is bytes: one that is no valid UTF-8 reaches the system as
// it was given.
TEST_F(CommandLineTest, AFileNameKeepsItsBytes) {
    const QByteArray name("a\xe7"
                          "b.csv");
    const Parsed p = cli::Parse({"tensiograf", "--record", name}, Settings());
    ASSERT_EQ(p.kind, Parsed::Record) << p.error.toStdString();
    EXPECT_EQ(p.options.file, name);
    const Parsed eq = cli::Parse({"tensiograf", "--record=" + name}, Settings());
    EXPECT_EQ(eq.options.file, name);
}

TEST_F(CommandLineTest, OptionsLeftOutComeFromTheSettingsFileWhichStaysAsItWas) {
    Seed("ComboParalela_Text=LPT2\nTempo_Position=7\nlala_Value=4\nRadio5_Checked=False\nRadio50_Checked="
         "True\n");
    const QByteArray before = [&] {
        QFile f(Settings());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const QDateTime modified = QFileInfo(Settings()).lastModified();

    const Parsed stored = Parse({"--record", "a.csv"});
    ASSERT_EQ(stored.kind, Parsed::Record);
    EXPECT_EQ(stored.options.port, TPortNumber::LPT2);
    EXPECT_EQ(stored.options.interval, 7);
    EXPECT_EQ(stored.options.gain, 4);
    EXPECT_EQ(stored.options.range.fullScale, 50);

    const Parsed given =
        Parse({"--record", "a.csv", "--port", "LPT1", "--interval", "2", "--gain", "1", "--range", "5"});
    EXPECT_EQ(given.options.port, TPortNumber::LPT1);
    EXPECT_EQ(given.options.interval, 2);
    EXPECT_EQ(given.options.gain, 1);
    EXPECT_EQ(given.options.range.fullScale, 5);

    QFile f(Settings());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QFileInfo(Settings()).lastModified(), modified);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tensio.log"});
}

// The stored values are read as the window restores them.
TEST_F(CommandLineTest, StoredValuesAreReadAsTheWindowReadsThem) {
    const struct {
        QByteArray keys;
        int interval, gain, range;
    } cases[] = {
        {"Tempo_Position=45\nlala_Value=palavra\n", 30, 1, 5},
        {"Tempo_Position= 12 \nlala_Value=-4\n", 12, 1, 5},
        {"Radio50_Checked=true\n", 1, 1, 50},
        {"Radio5_Checked=TRUE\nRadio50_Checked=talvez\n", 1, 1, 5},
        // Neither button checked: no range is stored, the default holds.
        {"Radio5_Checked=False\nRadio50_Checked=False\n", 1, 1, 5},
    };
    for (const auto& c : cases) {
        Seed(c.keys);
        const Parsed p = Parse({"--record", "a.csv"});
        ASSERT_EQ(p.kind, Parsed::Record) << c.keys.constData();
        EXPECT_EQ(p.options.interval, c.interval) << c.keys.constData();
        EXPECT_EQ(p.options.gain, c.gain) << c.keys.constData();
        EXPECT_EQ(p.options.range.fullScale, c.range) << c.keys.constData();
    }

    // A port's name stored in small letters is the port, as with --port.
    Seed("ComboParalela_Text=lpt2\n");
    const Parsed lower = Parse({"--record", "a.csv"});
    ASSERT_EQ(lower.kind, Parsed::Record);
    EXPECT_EQ(lower.options.port, TPortNumber::LPT2);
    EXPECT_TRUE(lower.options.portSource.isEmpty());

    // A stored text that names no port is reported when the port is claimed.
    Seed("ComboParalela_Text=LPT4\n");
    const Parsed p = Parse({"--record", "a.csv"});
    ASSERT_EQ(p.kind, Parsed::Record);
    EXPECT_EQ(p.options.port, TPortNumber::None);
    EXPECT_EQ(p.options.portName, "LPT4");
    EXPECT_EQ(p.options.portSource, Settings());
}

TEST_F(CommandLineTest, ASettingsFileThatIsNotTakenLeavesTheDefaultsWithAWarning) {
    ASSERT_TRUE(QDir().mkpath(Settings())); // a folder where the file should be
    const Parsed p = Parse({"--record", "a.csv"});
    ASSERT_EQ(p.kind, Parsed::Record);
    EXPECT_EQ(p.options.port, TPortNumber::LPT1);
    ASSERT_EQ(p.warnings.size(), 1);
    EXPECT_TRUE(p.warnings[0].contains(Settings()));
}

TEST_F(CommandLineTest, ASettingsFileGivesTheOptionsAsIfGivenInItsPlace) {
    const QString conf = dir.filePath("bancada1.conf");
    const auto write = [&conf](const QByteArray& text) {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("# bancada 1\n"
          "FILE=bancada1-%Y-%m-%d.csv\n"
          "  PORT = LPT2 \n"
          "\n"
          "INTERVAL=\"3\"\n"
          "RANGE='50'\n"
          "; left empty: not given\n"
          "GAIN=\n"
          "PUBLISH=mqtts://ana@broker.local/lab/b1\n"
          "PASSWORD_FILE=/run/credentials/tensiograf-logger@b1.service/mqtt-password\n"
          "CAFILE=/etc/tensiograf/ca.pem\n");
    const Parsed p = Parse({"--config", conf, "--seconds=2"});
    ASSERT_EQ(p.kind, Parsed::Record) << p.error.toStdString();
    EXPECT_EQ(p.options.file, "bancada1-%Y-%m-%d.csv");
    EXPECT_EQ(p.options.port, TPortNumber::LPT2);
    EXPECT_EQ(p.options.interval, 3);
    EXPECT_EQ(p.options.range.fullScale, 50);
    EXPECT_EQ(p.options.gain, 1);
    EXPECT_EQ(p.options.seconds, 2);
    EXPECT_TRUE(p.options.publish);
    EXPECT_EQ(p.options.passwordFile, "/run/credentials/tensiograf-logger@b1.service/mqtt-password");
    EXPECT_EQ(p.options.caFile, "/etc/tensiograf/ca.pem");

    const struct {
        QByteArray text;
        QStringList more;
        const char* mentions;
    } wrong[] = {
        {"FILE=a.csv\nPASSWORD=segredo\n", {}, "linha 2: 'PASSWORD'"},
        {"FILE=a.csv\nPORT\n", {}, "linha 2"},
        {"FILE=a-%s.csv\n", {}, "%s"},
        {"FILE=a.csv\nGAIN=11\n", {}, "--gain"},
        {"FILE=a.csv\n", {"--record", "b.csv"}, "mais de uma vez"},
        {"FILE=a.csv\n", {"--config", conf}, "mais de uma vez"},
        {QByteArray(70 * 1024, '#'), {}, "64 KiB"},
    };
    for (const auto& c : wrong) {
        write(c.text);
        const Parsed bad = Parse(QStringList{"--config", conf} + c.more);
        EXPECT_EQ(bad.kind, Parsed::Error) << c.text.left(40).constData();
        EXPECT_TRUE(bad.error.contains(QString::fromUtf8(c.mentions))) << bad.error.toStdString();
        EXPECT_FALSE(bad.error.contains(QStringLiteral("segredo"))) << "a value is never repeated";
    }
    const Parsed missing = Parse({"--config", dir.filePath("none.conf")});
    EXPECT_EQ(missing.kind, Parsed::Error);
    EXPECT_TRUE(missing.error.contains(QStringLiteral("none.conf"))) << missing.error.toStdString();
}

TEST_F(CommandLineTest, TheHelpNamesEveryOption) {
    const QString help = cli::HelpText(QStringLiteral("tensiograf"), false);
    for (const char* o : {"--record", "--force", "--port", "--interval", "--range", "--gain", "--seconds",
                          "--help", "--version", "--publish", "--password-file", "--cafile", "--config", "%Y",
                          "TENSIOGRAF_MQTT_PASSWORD", "mqtt://", "mqtts://", "tensio.log",
                          "time,seconds,reading,volts,range,gain,value,unit,qualifiers"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(o))) << o;
    EXPECT_TRUE(cli::HelpText(QStringLiteral("tensiograf-demo"), true).contains(QStringLiteral("simulado")));
}

// ---- The logger

class LoggerTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kData = 0x378, kControl = 0x37A;
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path() const { return dir.filePath("medidas.csv"); }
    logger::Options Options() const {
        logger::Options o;
        o.file = QFile::encodeName(Path());
        o.force = true;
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

    QTemporaryDir dir;
    tg::RecordingPortBackend port;
    tg::ScopedPortBackend usePort{port};
};

TEST_F(LoggerTest, APortThatCannotBeClaimedLeavesNoFile) {
    for (int n : {1, 2, 3}) {
        port.claimable[std::size_t(n)] = false;
        logger::Options o = Options();
        o.port = TPortNumber(n);
        o.portName = QStringLiteral("LPT%1").arg(n);
        TLogger run(o);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Start(), logger::kExitUsage);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Porta paralela não disponível, escolha outra."), std::string::npos) << err;
        EXPECT_NE(err.find(o.portName.toStdString()), std::string::npos) << err;
        EXPECT_FALSE(QFile::exists(Path()));
    }
    logger::Options o = Options();
    o.port = TPortNumber::None;
    o.portName = QStringLiteral("LPT4");
    o.portSource = QStringLiteral("/x/tensio.log");
    TLogger run(o);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.Start(), logger::kExitUsage);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"LPT4\""), std::string::npos) << err;
    EXPECT_NE(err.find("/x/tensio.log"), std::string::npos) << err;
    EXPECT_FALSE(QFile::exists(Path()));
}

TEST_F(LoggerTest, AFileThatCannotBeWrittenEndsWithStatusOneAndReleasesThePort) {
    logger::Options o = Options();
    o.file = QFile::encodeName(dir.filePath("nao-existe/medidas.csv"));
    TLogger run(o);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run.Start(), logger::kExitWriteError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(o.file.toStdString()), std::string::npos) << err;
    EXPECT_FALSE(port.Held(1));
}

// A file that is there already is replaced only with --force, and one that
// another recording holds never: status 2, the file as it was, the port
// released.
TEST_F(LoggerTest, AFileThatIsThereOrHeldIsLeftAsItWas) {
    {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("dados de antes\n");
    }
    logger::Options o = Options();
    o.force = false;
    {
        TLogger run(o);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Start(), logger::kExitUsage);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(Path().toStdString()), std::string::npos) << err;
        EXPECT_NE(err.find("--force"), std::string::npos) << err;
        EXPECT_FALSE(port.Held(1));
    }
    {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "dados de antes\n");
    }

    TRecorder other; // another recording into the same file
    ASSERT_TRUE(other.Start(Path(), true));
    for (bool force : {false, true}) {
        o.force = force;
        TLogger run(o);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run.Start(), logger::kExitUsage) << force;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("outra gravação"), std::string::npos) << err;
        EXPECT_FALSE(port.Held(1));
    }
    other.Stop();
    EXPECT_EQ(FileLines().size(), 1) << "the other's header alone";
}

TEST_F(LoggerTest, EachTickRecordsOneReadingWithTheWindowsArithmetic) {
    for (const measure::Range& r : {measure::kRange5, measure::kRange50}) {
        const measure::Range* range = &r;
        logger::Options o = Options();
        o.range = r;
        o.gain = 7;
        o.interval = 3;
        TLogger run(o);
        ASSERT_EQ(run.Start(), logger::kExitOk);
        EXPECT_TRUE(port.Held(1));
        EXPECT_EQ((port.Register(kControl) & 0x02) == 0, range->autoFeed)
            << "the range line follows the range";
        EXPECT_EQ(run.Timer.Interval(), 30);
        EXPECT_TRUE(run.Timer.Running());
        const std::uint8_t readings[] = {0, 1, 24, 51, 128, 255};
        for (std::uint8_t b : readings) {
            port.setRegister(kData, b);
            const auto reads = port.OfKind(tg::PortAccess::Kind::In).size();
            run.Tick();
            EXPECT_EQ(port.OfKind(tg::PortAccess::Kind::In).size(), reads + 1) << "one port read per tick";
        }
        int ended = -1;
        run.OnEnd = [&ended](int status) { ended = status; };
        EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);
        EXPECT_EQ(ended, logger::kExitOk);
        EXPECT_FALSE(run.Timer.Running());
        EXPECT_FALSE(port.Held(1));

        const QList<QByteArray> lines = FileLines();
        ASSERT_EQ(lines.size(), 1 + int(std::size(readings)));
        for (std::size_t i = 0; i < std::size(readings); ++i) {
            const QList<QByteArray> f = lines[qsizetype(i) + 1].split(',');
            ASSERT_EQ(f.size(), 9);
            QString display = measure::VoltageText(readings[i], range->textFactor, u'.');
            display.chop(1);
            EXPECT_EQ(f[2].toInt(), readings[i]);
            EXPECT_EQ(QString::fromLatin1(f[3]), display);
            EXPECT_EQ(f[4].toInt(), range->fullScale);
            EXPECT_EQ(f[5], "7");
            EXPECT_EQ(QString::fromLatin1(f[6]), display);
            EXPECT_EQ(f[7], "V");
            EXPECT_EQ(f[8], "");
        }
    }
}

TEST_F(LoggerTest, EndsByItselfOnceTheTimeHasPassed) {
    logger::Options o = Options();
    o.seconds = 0.05;
    TLogger run(o);
    int ended = -1;
    run.OnEnd = [&ended](int status) { ended = status; };
    ASSERT_EQ(run.Start(), logger::kExitOk);
    run.Tick();
    EXPECT_EQ(ended, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    run.Tick();
    EXPECT_EQ(ended, logger::kExitOk);
    run.Tick(); // a tick still queued does nothing
    EXPECT_EQ(FileLines().size(), 1 + 2);
    EXPECT_FALSE(port.Held(1));
}

// The 0 a port whose device went away reads is no reading: no line is made
// up for it.
TEST_F(LoggerTest, ADeviceThatGoesAwayIsToldOnceAndRecordsNothingMore) {
    TLogger run(Options());
    ASSERT_EQ(run.Start(), logger::kExitOk);
    port.setRegister(kData, 99);
    run.Tick();
    port.alive = false;
    testing::internal::CaptureStderr();
    run.Tick();
    run.Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LPT1"), std::string::npos);
    EXPECT_EQ(err.find("LPT1", err.find("LPT1") + 1), std::string::npos) << "once: " << err;
    EXPECT_EQ(run.End(logger::kExitOk), logger::kExitOk);
    const QList<QByteArray> lines = FileLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].split(',')[2], "99");
}

} // namespace
