/*
 * Decides whether the program runs without a window, turns the arguments into recording options,
 * and carries them out. WantsCommandLine looks for an argument that is not one of Qt's window
 * options; Run strips those same options, lets Parse judge the rest, then prints help, version or
 * an error, or passes the options to RunLogger. Parse takes each omitted port, interval, range or
 * gain from the window's settings file, else from built-in defaults. QtOptionLength serves both
 * walks over argv, so they agree on what belongs to Qt.
 */
#include "app/CommandLine.h"

#include "platform/storage/FormStorage.h"
#include "platform/storage/IniFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifndef TENSIOGRAF_VERSION
// Used only when the build defines no version. It is pasted into QStringLiteral in Run, so a
// build's own definition must also be a plain quoted string.
#define TENSIOGRAF_VERSION "2.0"
#endif

namespace cli {
namespace {

// Qt's own window options (QGuiApplication, QApplication, the X11 ones),
// which the window's application object takes out of the arguments.
struct QtOption {
    // Without its dashes: QtOptionLength strips one or two before comparing.
    const char* name;
    // Whether the value may stand as the next argument; a value joined with '=' is recognized for
    // each entry, whatever this says.
    bool takesValue;
};
// A window option left out of this table counts as a command line argument: WantsCommandLine then
// answers true, and Run leaves it in for the parser to judge.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"style", true},
    {"stylesheet", true},
    {"title", true},
    {"icon", true},
    {"name", true},
    {"visual", true},
    {"ncols", true},
    {"qmljsdebugger", false},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"cmap", false},
};

// How many arguments from argv[i] on form one of Qt's window options; 0
// when argv[i] is not one.
int QtOptionLength(int i, int argc, char** argv) {
    // For example, "-platform" followed by "offscreen" gives 2, "--platform=offscreen" gives 1,
    // and "-platform" as the last argument gives 1, so the result never reaches past argc.
    const char* a = argv[i];
    if (a[0] != '-')
        return 0;
    // A lone "-" or "--" leaves an empty name here, which matches no entry and gives 0.
    a += a[1] == '-' ? 2 : 1;
    const char* eq = std::strchr(a, '=');
    const std::size_t length = eq ? std::size_t(eq - a) : std::strlen(a);
    for (const QtOption& o : kQtOptions) {
        // Both the length and the characters must agree, or "platformtheme" would pass for
        // "platform".
        if (std::strlen(o.name) == length && std::strncmp(o.name, a, length) == 0)
            return o.takesValue && !eq && i + 1 < argc ? 2 : 1;
    }
    return 0;
}

// The texts of Qt's command line parser in the program's language.
class ParserTexts final : public QTranslator {
public:
    // The texts are compiled in and no translation file is loaded, so the base class would call
    // this translator empty.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        // A null string means "no translation here": Qt goes on to other translators and in the
        // end to the source text. So each other context stays as it was.
        if (std::strcmp(context, "QCommandLineParser") != 0)
            return QString();
        // The English texts are lookup keys and must equal Qt's own source strings to the letter;
        // one that differs simply comes out in English. Each translation keeps %1, which the
        // parser fills in afterwards.
        static const struct {
            const char* english;
            const char* portuguese;
        } texts[] = {
            {"Unknown option '%1'.", "opção desconhecida: '%1'"},
            {"Unknown options: %1.", "opções desconhecidas: %1"},
            {"Missing value after '%1'.", "falta o valor de '%1'"},
            {"Unexpected value after '%1'.", "a opção '%1' não leva valor"},
        };
        for (const auto& t : texts)
            if (std::strcmp(source, t.english) == 0)
                return QString::fromUtf8(t.portuguese);
        return QString();
    }
};

const QString kSection = QStringLiteral("TMainScope");

// An integer as the settings are read: blanks around it allowed, 0 when it
// is not a decimal integer.
int StoredInt(const QString& text) {
    // Parse clamps the result, so text that is no number ends as the lowest allowed value: "abc"
    // gives 0, then 1.
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

// A range button's stored state as the window restores it: "True" or
// "False" in any case; any other word leaves the button as it was.
void StoredCheck(const QString& text, bool& button, bool& other) {
    // A null text, as Parse passes for a key with no stored value, equals neither word and so
    // changes nothing.
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        button = true;
        other = false; // checking one range button un-checks the other
    } else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        button = false;
    }
}

// The match is exact, case included, so Parse upper-cases what the user typed before calling this.
// None stands for any other name.
TPortNumber PortNamed(const QString& name) {
    if (name == QLatin1String("LPT1"))
        return TPortNumber::LPT1;
    if (name == QLatin1String("LPT2"))
        return TPortNumber::LPT2;
    if (name == QLatin1String("LPT3"))
        return TPortNumber::LPT3;
    return TPortNumber::None;
}

// A whole number in lo..hi, written plainly in decimal.
bool WholeNumber(const QString& text, int lo, int hi, int& value) {
    // The digit check refuses what toInt would accept, such as "+5" or " 5". An empty text passes
    // the loop but fails in toInt, as does a number too large for int. On failure value is left
    // untouched.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < lo || n > hi)
        return false;
    value = n;
    return true;
}

} // namespace

bool WantsCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        // Stepping over a whole option keeps its value from being taken for an argument:
        // "-platform offscreen" alone gives false, while "-platform offscreen --help" gives true.
        const int n = QtOptionLength(i, argc, argv);
        if (n == 0)
            return true;
        i += n;
    }
    return false;
}

QString UsageText(const QString& program) {
    // One arg() call fills each %1, since Qt replaces all occurrences of the lowest-numbered
    // marker.
    return QStringLiteral("Uso: %1\n"
                          "     %1 --record ARQUIVO [--port PORTA] [--interval N] [--range V] [--gain N]\n"
                          "        [--seconds S]\n"
                          "     %1 --help | --version\n")
        .arg(program);
}

QString HelpText(const QString& program, bool simulated) {
    // Only this description depends on simulated. The ranges and defaults written below repeat
    // those in Parse and must change together with them.
    const QString what =
        simulated ? QStringLiteral(
                        "Tensiograf num front end simulado, para experimentar sem o aparelho: LPT1\n"
                        "traz um sinal de teste, LPT2 está em uso por outro programa e LPT3 não existe.\n")
                  : QStringLiteral("Voltímetro e osciloscópio de registro contínuo na porta paralela.\n");
    return UsageText(program) + QStringLiteral("\n") + what +
           QStringLiteral("Sem opções, abre a janela. Com --record, grava as medidas em ARQUIVO sem abrir\n"
                          "janela nenhuma, até passarem S segundos ou chegar SIGINT, SIGTERM ou SIGHUP.\n"
                          "\n"
                          "Opções:\n"
                          "  --record ARQUIVO  grava as medidas em ARQUIVO (CSV); \"-\" é a saída padrão\n"
                          "  --port PORTA      a porta: LPT1, LPT2 ou LPT3\n"
                          "  --interval N      a base de tempo: 1 a 30, uma leitura a cada N × 10 ms\n"
                          "  --range V         a faixa de entrada: 5 (0 a 5 V) ou 50 (0 a 50 V)\n"
                          "  --gain N          o ganho: 1 a 10 (gravado com as medidas)\n"
                          "  --seconds S       termina depois de S segundos (por exemplo 60 ou 0.5)\n"
                          "  -h, --help        mostra esta ajuda\n"
                          "  -v, --version     mostra a versão\n"
                          "\n"
                          "As opções omitidas vêm das configurações da janela em tensio.log (a porta, a\n"
                          "base de tempo, a faixa e o ganho), que só é lido; sem ele valem LPT1, 1, 5 e 1.\n"
                          "\n"
                          "O arquivo tem uma linha de cabeçalho e uma linha por leitura:\n"
                          "  time,seconds,reading,volts,range,gain\n"
                          "com a hora local (ISO 8601), os segundos desde o início, o byte lido (0 a\n"
                          "255), a tensão que a janela mostra, a faixa e o ganho.\n"
                          "\n"
                          "Código de saída: 0 ao terminar; 1 quando o arquivo não pode ser gravado; 2 com\n"
                          "uma opção errada ou uma porta que não pode ser obtida.\n");
}

Parsed Parse(const QStringList& arguments, const QString& settingsPath) {
    Parsed result;
    // Returns a copy of result, so that a failed check can be written as a single return. The
    // options may be half filled by then; only kind and error count.
    auto error = [&result](const QString& text) {
        result.kind = Parsed::Error;
        result.error = text;
        return result;
    };

    QCommandLineParser parser;
    const QCommandLineOption record(QStringLiteral("record"), QString(), QStringLiteral("ARQUIVO"));
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORTA"));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(), QStringLiteral("N"));
    const QCommandLineOption range(QStringLiteral("range"), QString(), QStringLiteral("V"));
    const QCommandLineOption gain(QStringLiteral("gain"), QString(), QStringLiteral("N"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("S"));
    const QCommandLineOption help(
        QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({record, port, interval, range, gain, seconds, help, version});
    // parse(), unlike process(), neither prints nor exits, which leaves output and exit codes to
    // Run. The first element must be the program's name, since the parser skips it.
    if (!parser.parse(arguments))
        return error(parser.errorText());

    // Help goes before version and before the checks on values, so "--help --interval 99" still
    // shows the help. An unknown option has already failed above.
    if (parser.isSet(help)) {
        result.kind = Parsed::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.kind = Parsed::Version;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("argumento inesperado: '%1'").arg(parser.positionalArguments().front()));
    // The parser accepts repeats and value() would quietly return the last one.
    for (const QCommandLineOption* o : {&record, &port, &interval, &range, &gain, &seconds})
        if (parser.values(*o).size() > 1)
            return error(QStringLiteral("a opção '--%1' foi dada mais de uma vez").arg(o->names().front()));
    if (!parser.isSet(record))
        return error(QStringLiteral("as opções de gravação pedem --record ARQUIVO"));

    logger::Options& o = result.options;
    o.file = parser.value(record);
    if (o.file.isEmpty())
        return error(QStringLiteral("--record pede o nome de um arquivo (\"-\" para a saída padrão)"));

    // What the window would start with: its settings file, else its defaults.
    QString storedPort = QStringLiteral("LPT1");
    // These defaults hold when the settings file is missing, is refused, or lacks the key.
    int storedInterval = 1, storedGain = 1;
    bool radio5 = true, radio50 = false;
    // With all four given the file is not opened, so it cannot cause a warning either.
    const bool needStored =
        !parser.isSet(port) || !parser.isSet(interval) || !parser.isSet(range) || !parser.isSet(gain);
    if (needStored && QFileInfo::exists(settingsPath)) {
        const TIniFile ini(settingsPath);
        // An unreadable settings file is only a warning, and recording goes on with the defaults;
        // a missing one is passed over in silence.
        if (ini.Refused()) {
            result.warnings << QStringLiteral("%1; valem os valores padrão").arg(ini.LastError());
        } else {
            storedPort = ini.ReadString(kSection, QStringLiteral("ComboParalela_Text"), storedPort);
            // The null default marks a key with no stored value, which keeps 1. Stored values are
            // clamped, not refused: "45" becomes 30.
            const QString tempo = ini.ReadString(kSection, QStringLiteral("Tempo_Position"), QString());
            if (!tempo.isNull())
                storedInterval = std::clamp(StoredInt(tempo), 1, 30);
            const QString lala = ini.ReadString(kSection, QStringLiteral("lala_Value"), QString());
            if (!lala.isNull())
                storedGain = std::clamp(StoredInt(lala), 1, 10);
            // The order matters when both are stored as "True": the second call checks Radio50 and
            // un-checks Radio5, so the range is 50.
            StoredCheck(ini.ReadString(kSection, QStringLiteral("Radio5_Checked"), QString()), radio5,
                        radio50);
            StoredCheck(ini.ReadString(kSection, QStringLiteral("Radio50_Checked"), QString()), radio50,
                        radio5);
        }
    }

    if (parser.isSet(port)) {
        o.portName = parser.value(port).toUpper();
        o.port = PortNamed(o.portName);
        if (o.port == TPortNumber::None)
            return error(
                QStringLiteral("--port: '%1' não é uma porta (LPT1, LPT2 ou LPT3)").arg(parser.value(port)));
    } else {
        o.portName = storedPort;
        o.port = PortNamed(storedPort);
        // An unknown stored name is no usage error: Parse still succeeds, with port None, and
        // portSource records which file the name came from.
        if (o.port == TPortNumber::None)
            o.portSource = settingsPath;
    }

    if (parser.isSet(interval)) {
        // Unlike a stored value, one typed out of range is an error and is not clamped.
        if (!WholeNumber(parser.value(interval), 1, 30, o.interval))
            return error(QStringLiteral("--interval: '%1' não é uma base de tempo de 1 a 30")
                             .arg(parser.value(interval)));
    } else {
        o.interval = storedInterval;
    }

    if (parser.isSet(range)) {
        // Compared as text, so "05" or "5.0" is refused.
        const QString v = parser.value(range);
        if (v == QLatin1String("5"))
            o.range = measure::kRange5;
        else if (v == QLatin1String("50"))
            o.range = measure::kRange50;
        else
            return error(QStringLiteral("--range: '%1' não é uma faixa (5 ou 50)").arg(v));
    } else {
        // Neither button stored as checked: the default range.
        o.range = radio50 && !radio5 ? measure::kRange50 : measure::kRange5;
    }

    if (parser.isSet(gain)) {
        if (!WholeNumber(parser.value(gain), 1, 10, o.gain))
            return error(QStringLiteral("--gain: '%1' não é um ganho de 1 a 10").arg(parser.value(gain)));
    } else {
        o.gain = storedGain;
    }

    if (parser.isSet(seconds)) {
        bool ok = false;
        const QString v = parser.value(seconds);
        const double s = v.toDouble(&ok); // always with a '.' point
        if (!ok || !std::isfinite(s) || s <= 0 || s > 1e9)
            return error(QStringLiteral("--seconds: '%1' não é um número de segundos maior que 0 "
                                        "(com ponto decimal)")
                             .arg(v));
        o.seconds = s;
    }
    result.kind = Parsed::Record;
    return result;
}

// argc is a reference because QCoreApplication keeps one for as long as it lives, and may lower
// the count when it removes arguments of its own.
int Run(int& argc, char** argv, bool simulated) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TENSIOGRAF_VERSION));
    ParserTexts texts;
    // Must come before Parse, which asks the parser for its error text.
    QCoreApplication::installTranslator(&texts);
    const QString program = QCoreApplication::applicationName();

    // Qt's window options mean nothing without a window.
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc;) {
        const int n = QtOptionLength(i, argc, argv);
        if (n == 0)
            arguments << QString::fromLocal8Bit(argv[i]);
        // An argument that was kept has length 0, so it advances by 1; otherwise the loop would
        // never end.
        i += n ? n : 1;
    }
    const QString settings = QDir(TFormStorage::ConfigFolder()).filePath(QStringLiteral("tensio.log"));
    const Parsed parsed = Parse(arguments, settings);
    switch (parsed.kind) {
    case Parsed::Help: {
        const QByteArray text = HelpText(program, simulated).toLocal8Bit();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        // Output is buffered, so a failed write, as on a full disk, may show only at the flush.
        return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
    }
    case Parsed::Version: {
        const QByteArray text =
            (program + QStringLiteral(" ") + QCoreApplication::applicationVersion() + '\n').toLocal8Bit();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
    }
    case Parsed::Error: {
        PrintError(parsed.error);
        const QByteArray usage =
            (UsageText(program) + QStringLiteral("Mais informações: %1 --help\n").arg(program)).toLocal8Bit();
        // Goes to stderr, so that output redirected from stdout never receives the usage text.
        std::fwrite(usage.constData(), 1, std::size_t(usage.size()), stderr);
        return logger::kExitUsage;
    }
    case Parsed::Record:
        break;
    }
    // Reached only for Record, since the other kinds have returned; the warnings come out before
    // the recording starts.
    for (const QString& w : parsed.warnings)
        PrintError(w);
    return RunLogger(parsed.options);
}

} // namespace cli
