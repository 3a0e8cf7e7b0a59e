// The names of sources: which kind a text names, what it asks for, and one
// clear message for each kind of mistake.

#include "sources/SourceName.h"

#include <gtest/gtest.h>

namespace {

using sources::ParseSourceName;
using sources::SourceKind;

TEST(SourceName, ParallelPortsAreExactlyLpt1To3) {
    for (auto [text, port] : {std::pair{"LPT1", TPortNumber::LPT1}, std::pair{"LPT2", TPortNumber::LPT2},
                              std::pair{"LPT3", TPortNumber::LPT3}}) {
        const auto p = ParseSourceName(text);
        ASSERT_TRUE(p.ok) << text;
        EXPECT_EQ(p.name.kind, SourceKind::ParallelPort);
        EXPECT_EQ(p.name.port, port);
        EXPECT_EQ(sources::ParallelPortNumber(text), port);
    }
    // As before: anything else is not a parallel port.
    for (const char* text : {"LPT4", "LPT0", "LPT1 ", " LPT1", "LPT", "Lpt1", "lpt1", "LPT1:baud=9600"})
        EXPECT_EQ(sources::ParallelPortNumber(text), TPortNumber::None) << text;
}

TEST(SourceName, SigrokNamesAsSigrokCliWritesThem) {
    const auto p = ParseSourceName("uni-t-ut61e-ser:conn=/dev/ttyUSB0:serialcomm=2400/7o1/rts=0/dtr=1");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.name.kind, SourceKind::Sigrok);
    EXPECT_EQ(p.name.device, "uni-t-ut61e-ser");
    EXPECT_EQ(p.name.channel, "");
    const std::vector<std::pair<std::string, std::string>> expected{{"conn", "/dev/ttyUSB0"},
                                                                    {"serialcomm", "2400/7o1/rts=0/dtr=1"}};
    EXPECT_EQ(p.name.options, expected);

    const auto demo = ParseSourceName("demo:analog_channels=2:channel=A1:samplerate=50");
    ASSERT_TRUE(demo.ok) << demo.error;
    EXPECT_EQ(demo.name.device, "demo");
    EXPECT_EQ(demo.name.channel, "A1"); // taken out of the driver's options
    const std::vector<std::pair<std::string, std::string>> demoOptions{{"analog_channels", "2"},
                                                                       {"samplerate", "50"}};
    EXPECT_EQ(demo.name.options, demoOptions);

    const auto bare = ParseSourceName("demo");
    ASSERT_TRUE(bare.ok);
    EXPECT_TRUE(bare.name.options.empty());
}

// Another bench's readings on a broker: its address, strictly, and one
// clear message for each mistake, which never repeats a password.
TEST(SourceName, RemoteInstrumentsByTheirAddress) {
    const auto plain = ParseSourceName("mqtt://127.0.0.1/lab/bancada1");
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.name.kind, SourceKind::Remote);
    EXPECT_EQ(plain.name.text, "mqtt://127.0.0.1/lab/bancada1");
    EXPECT_FALSE(plain.name.remote.tls);
    EXPECT_EQ(plain.name.remote.host, "127.0.0.1");
    EXPECT_EQ(plain.name.remote.port, 1883);
    EXPECT_EQ(plain.name.remote.prefix, "lab/bancada1");

    const auto tls = ParseSourceName("MQTTS://ana@broker.local:9883/lab/b");
    ASSERT_TRUE(tls.ok) << tls.error;
    EXPECT_EQ(tls.name.kind, SourceKind::Remote);
    EXPECT_TRUE(tls.name.remote.tls);
    EXPECT_EQ(tls.name.remote.user, "ana");
    EXPECT_EQ(tls.name.remote.port, 9883);

    const struct {
        const char* text;
        const char* mentions;
    } bad[] = {
        {"mqtt://broker", "prefixo"},
        {"mqtt://broker/", "prefixo"},
        {"mqtt:///lab", "broker"},
        {"mqtt://broker:0/lab", "porta"},
        {"mqtt://broker/lab/+", "curingas"},
        {"mqtt://broker/$SYS", "$"},
        {"mqtt://ana:segredo@broker/lab", "TENSIOGRAF_MQTT_PASSWORD"},
        {"http://broker/lab", "mqtt://"},
        {"tcp://broker:1883/lab", "mqtt://"},
    };
    for (const auto& c : bad) {
        const auto p = ParseSourceName(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        EXPECT_NE(p.error.find(c.mentions), std::string::npos) << c.text << ": " << p.error;
        EXPECT_EQ(p.error.find("segredo"), std::string::npos) << p.error;
    }
    // No other kind of name is taken for an address.
    EXPECT_EQ(ParseSourceName("/dev/serial/by-id/x://y").name.kind, SourceKind::SerialLine);
    EXPECT_EQ(ParseSourceName("demo:conn=tcp-raw/10.0.0.1/5555").name.kind, SourceKind::Sigrok);
}

// A password typed into an address is never kept: the settings get the
// address without it; anything else is kept as typed.
TEST(SourceName, WhatTheSettingsMayKeep) {
    const struct {
        const char* text;
        const char* kept;
    } cases[] = {
        {"mqtt://ana:segredo@broker/lab", "mqtt://ana@broker/lab"},
        {"mqtts://ana:s:e@g@broker:8883/lab", "mqtts://ana@broker:8883/lab"}, // an @ in the password too
        {"mqtt://:segredo@broker/lab", "mqtt://@broker/lab"},
        {"mqtt://ana@broker/lab", "mqtt://ana@broker/lab"},
        {"mqtt://broker/lab:x@y", "mqtt://broker/lab:x@y"}, // in the prefix: no user there
        {"mqtt://ana:segredo@broker", "mqtt://ana@broker"},
        {"LPT1", "LPT1"},
        {"/dev/ttyACM0:baud=9600", "/dev/ttyACM0:baud=9600"},
        {"demo:channel=A1", "demo:channel=A1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources::StorableName(c.text), c.kept) << c.text;
}

TEST(SourceName, SerialNames) {
    const auto plain = ParseSourceName("/dev/ttyACM0");
    ASSERT_TRUE(plain.ok) << plain.error;
    EXPECT_EQ(plain.name.kind, SourceKind::SerialLine);
    EXPECT_EQ(plain.name.device, "/dev/ttyACM0");
    EXPECT_EQ(plain.name.serial.baud, 9600u);
    EXPECT_EQ(plain.name.serial.label, "");
    EXPECT_EQ(plain.name.serial.counts, 0);

    const auto full =
        ParseSourceName("/dev/serial/by-id/usb-Arduino_Uno-if00:baud=115200:label=A0:counts=1023:vref=3.3");
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.name.device, "/dev/serial/by-id/usb-Arduino_Uno-if00");
    EXPECT_EQ(full.name.serial.baud, 115200u);
    EXPECT_EQ(full.name.serial.label, "A0");
    EXPECT_EQ(full.name.serial.counts, 1023);
    EXPECT_DOUBLE_EQ(full.name.serial.vref, 3.3);
}

// The options are the known keys at the end; all before them is the path,
// colons and bytes as they are.
TEST(SourceName, SerialPathsAreKeptWhole) {
    const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    const std::string latin1 = "/dev/serial/by-id/usb-Medi\xe7\xe3o-if00";
    const struct {
        std::string text, device;
        unsigned baud;
        std::string label;
    } cases[] = {
        {byPath, byPath, 9600, ""},
        {byPath + ":baud=115200", byPath, 115200, ""},
        {byPath + ":label=A1:baud=115200", byPath, 115200, "A1"},
        {latin1 + ":baud=19200", latin1, 19200, ""},
        {"/dev/ttyACM0:parity=even", "/dev/ttyACM0:parity=even", 9600, ""}, // no option of ours
        {"/dev/ttyACM0:baud=9600:x", "/dev/ttyACM0:baud=9600:x", 9600, ""},
        {"/dev/ttyACM0:", "/dev/ttyACM0:", 9600, ""},
    };
    for (const auto& c : cases) {
        const auto p = ParseSourceName(c.text);
        ASSERT_TRUE(p.ok) << c.text << ": " << p.error;
        EXPECT_EQ(p.name.kind, SourceKind::SerialLine);
        EXPECT_EQ(p.name.text, c.text);
        EXPECT_EQ(p.name.device, c.device);
        EXPECT_EQ(p.name.serial.baud, c.baud) << c.text;
        EXPECT_EQ(p.name.serial.label, c.label) << c.text;
    }
}

// A pasted page of text is quoted by its beginning and end, once.
TEST(SourceName, MessagesQuoteALongNameByItsEnds) {
    const std::string page(100000, 'x');
    const std::string texts[] = {
        "Demo" + page,
        "demo:" + page,
        "demo:channel=A1:" + page + "=",
        "/dev/ttyACM0:baud=" + page,
        "/dev/ttyACM0:label=" + page + ",",
        "/dev/ttyACM0:counts=" + page,
        "/" + page + "/",
    };
    for (const auto& text : texts) {
        const auto p = ParseSourceName(text);
        EXPECT_FALSE(p.ok);
        EXPECT_LT(p.error.size(), 400u) << p.error;
        EXPECT_NE(p.error.find("\u2026"), std::string::npos) << p.error;
    }
}

struct BadName {
    const char* text;
    const char* says; // a part of the message
};

void PrintTo(const BadName& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class BadNames : public ::testing::TestWithParam<BadName> {};

TEST_P(BadNames, GiveOneClearMessage) {
    const auto p = ParseSourceName(GetParam().text);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(GetParam().says), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    SourceName, BadNames,
    ::testing::Values(BadName{"", "não é o nome de uma fonte"}, BadName{"LPT4", "não é o nome de uma fonte"},
                      BadName{"COM1", "não é o nome de uma fonte"}, BadName{"demo :x=1", "não é o nome"},
                      BadName{"Demo", "não é o nome"}, BadName{"demo\t", "não é o nome"},
                      BadName{"demo:samplerate", "sem valor"}, BadName{"demo:samplerate=", "sem valor"},
                      BadName{"demo::samplerate=1", "Opção vazia"}, BadName{"demo:", "Opção vazia"},
                      BadName{"demo:Rate=1", "inválida"}, BadName{"demo:channel=A1:channel=A2", "duas vezes"},
                      BadName{"/dev/ttyACM0:baud=1234", "Velocidade \"1234\" inválida"},
                      BadName{"/dev/ttyACM0:baud=fast", "Velocidade"},
                      BadName{"/dev/ttyACM0:label=", "Opção \"label\" sem valor"},
                      BadName{"/dev/ttyACM0:baud=9600:baud=115200", "duas vezes"},
                      BadName{"/dev/ttyACM0:counts=0", "\"counts\" deve ser um inteiro"},
                      BadName{"/dev/ttyACM0:counts=10.5", "\"counts\" deve ser um inteiro"},
                      BadName{"/dev/ttyACM0:counts=99999999999", "\"counts\" deve ser um inteiro"},
                      BadName{"/dev/ttyACM0:counts=1023:vref=-5", "\"vref\" deve ser"},
                      BadName{"/dev/ttyACM0:counts=1023:vref=5,0", "\"vref\" deve ser"},
                      BadName{"/dev/ttyACM0:vref=5", "só vale com \"counts\""},
                      BadName{"/dev/ttyACM0:label=a,b", "não pode ter ','"},
                      BadName{"/dev/", "não é o caminho"}, BadName{"/", "não é o caminho"}));

} // namespace

#include "sources/SourceScan.h"
#include "sources/Sources.h"

namespace {

TEST(OpenSource, ABadNameGivesItsMessageAndOpensNothing) {
    const auto opened = sources::OpenSource("/dev/ttyACM0:baud=12");
    EXPECT_FALSE(opened.source);
    EXPECT_EQ(opened.error, sources::ParseSourceName("/dev/ttyACM0:baud=12").error);
}

TEST(OpenSource, LibsigrokNamesWithoutLibsigrok) {
    EXPECT_EQ(sources::HaveSigrok(), bool(TENSIOGRAF_SIGROK));
    if (sources::HaveSigrok())
        GTEST_SKIP() << "built with libsigrok";
    const auto opened = sources::OpenSource("demo:channel=A1");
    EXPECT_FALSE(opened.source);
    EXPECT_EQ(opened.error, "Dispositivo demo:channel=A1 não disponível: este Tensiograf foi feito sem o "
                            "libsigrok. Escolha outro.");
    EXPECT_TRUE(sources::ScanSigrokDevices().empty());
}

} // namespace

#include "PseudoTerminal.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

// What is worth opening while a name is being typed: whole names of what
// may be there, never half of one.
TEST(NamesSource, WholeNamesOfWhatThisMachineMayHave) {
    PseudoTerminal pty; // a character device, as /dev/ttyACM0 is
    ASSERT_TRUE(pty.Ok());
    char folder[] = "/tmp/names-source-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string plainFile = std::string(folder) + "/ttyACM0";
    std::ofstream(plainFile) << "3.27\n";
    const std::string byPath = std::string(folder) + "/pci-0000:00:14.0-usb-0:2:1.0-port0";
    ASSERT_EQ(::symlink(pty.Device().c_str(), byPath.c_str()), 0);
    const bool sigrok = sources::HaveSigrok();
    const struct {
        std::string text;
        bool names;
    } cases[] = {
        {"LPT1", true},
        {"LPT3", true},
        {"LPT", false},
        {"lpt1", false}, // no driver of that name
        {"LPT4", false},
        {"", false},
        {pty.Device(), true},
        {pty.Device() + ":baud=115200", true},
        {pty.Device() + ":label=A1", true},
        {pty.Device() + ":", false},
        {pty.Device() + ":baud", false},
        {pty.Device() + ":baud=11520", false},
        {pty.Device() + "9", false},                              // no such device
        {pty.Device().substr(0, pty.Device().size() - 1), false}, // /dev/pts/: a folder
        {plainFile, false},
        {folder, false},
        {pty.Device() + ":parity=even", false},
        {byPath, true},
        {byPath + ":baud=115200", true},
        {"/dev/tty", false}, // the user's terminal is no source
        {"/dev/ptmx", false},
        {"demo", sigrok},
        {"demo:channel=A1", sigrok},
        {"demo:channel=A1:samplerate=20", sigrok},
        {"dem", false},
        {"demo:", false},
        {"demo:channel", false},
        {"demo:channel=", false},
        {"no-such-driver", false},
        {"uni-t-ut61e-ser:conn=/dev/ttyUSB0", sigrok},
        // An address is whole once it parses; what answers is known when opened.
        {"mqtt://127.0.0.1/lab", true},
        {"mqtt://127.0.0.1/", false},
        {"mqtt://127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources::NamesSource(c.text), c.names) << '"' << c.text << '"';
    std::remove(plainFile.c_str());
    std::remove(byPath.c_str());
    ::rmdir(folder);
}

} // namespace
