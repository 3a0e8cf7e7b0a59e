/*
 * Turns the program's arguments into one chosen action and carries out those that need no window:
 * help, version, the list of sources, statistics and recording. Run takes Qt's window options out,
 * hands the remaining bytes to Parse, and switches on the kind of the Parsed it gets back. Parse
 * prints nothing: errors and warnings travel back as text, and Run shows them and picks the exit
 * status. ReviewFile goes through the same parser, so a review is recognised by the same rules. A
 * recording's omitted port, interval, range and gain come from the window's settings file, which
 * is read here and not written.
 */
#include "record/CommandLine.h"

#include "broker/Address.h"
#include "platform/storage/FormStorage.h"
#include "platform/storage/IniFile.h"
#include "record/FileNamePattern.h"
#include "series/Index.h"
#include "series/Recording.h"
#include "series/RecordingList.h"
#include "sources/SourceName.h"
#include "sources/SourceScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#ifndef TENSIOGRAF_VERSION
// Used when the build defines no version of its own. It must be a plain string literal, as Run
// wraps it in QStringLiteral; --version then prints it by way of QCoreApplication.
#define TENSIOGRAF_VERSION "2.0"
#endif

namespace cli {
namespace {

// Qt's own window options (QGuiApplication, QApplication, the X11 ones),
// which the window's application object takes out of the arguments.
struct QtOption {
    // Kept without dashes: QtOptionLength strips one or two before comparing, so -style and
    // --style both match.
    const char* name;
    // True when the value may stand in the next argument. Written as -style=x, the option is a
    // single argument whatever this says.
    bool takesValue;
};
// Names are compared whole and in this case. One that is missing here counts as the program's own,
// so WantsCommandLine answers true for it and Parse refuses it; one that is also in kOptionNames
// would be dropped before Parse ever saw it.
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
    const char* a = argv[i];
    if (a[0] != '-')
        return 0;
    // For "-" or "--" alone this lands on the terminating zero: the name is then empty, matches no
    // entry, and the result is 0.
    a += a[1] == '-' ? 2 : 1;
    const char* eq = std::strchr(a, '=');
    // With "-style=fusion" only the five characters before the '=' are compared.
    const std::size_t length = eq ? std::size_t(eq - a) : std::strlen(a);
    for (const QtOption& o : kQtOptions) {
        // The lengths are compared first, so that "-platform" does not match "platformtheme" by
        // its beginning. "-style fusion" gives 2, "-style=fusion" gives 1, and "-style" as the
        // very last argument gives 1, which keeps a caller's index within argc.
        if (std::strlen(o.name) == length && std::strncmp(o.name, a, length) == 0)
            return o.takesValue && !eq && i + 1 < argc ? 2 : 1;
    }
    return 0;
}

// The section of the settings file that holds the keys Parse reads.
const QString kSection = QStringLiteral("TMainScope");

// An integer as the settings are read: blanks around it allowed, 0 when it
// is not a decimal integer.
int StoredInt(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    // Both callers clamp the result to a range that starts at 1, so a stored "abc" becomes 0 here
    // and ends as 1.
    return ok ? n : 0;
}

// A range button's stored state as the window restores it: "True" or
// "False" in any case; any other word leaves the button as it was.
void StoredCheck(const QString& text, bool& button, bool& other) {
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        button = true;
        other = false; // checking one range button un-checks the other
    } else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        // Unchecking one button does not check the other, so both can end up false; Parse then
        // takes the 5 V range.
        button = false;
    }
}

// The comparison is exact, so callers pass the name in upper case. None tells them to try the name
// as another kind of source.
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
    // Looked at digit by digit because toInt alone would also take a sign or blanks around the
    // number, such as "+5" or " 5".
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    // An empty text gets through the loop above and is turned away here, as toInt fails on it; so
    // is a number too long for an int. On failure value keeps what it had.
    if (!ok || n < lo || n > hi)
        return false;
    value = n;
    return true;
}

} // namespace

// True at the first argument that is not one of Qt's window options. "-platform offscreen" alone
// gives false, the same followed by --help gives true, and no arguments at all give false.
bool WantsCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        const int n = QtOptionLength(i, argc, argv);
        if (n == 0)
            return true;
        // Steps over the option's value as well, which would otherwise be taken for an argument of
        // the program.
        i += n;
    }
    return false;
}

// Answers true, and fills files, only for a command line that parses without error as --review.
// For anything else files is left alone; a faulty command line also gives false here, and its
// message appears when Run parses the same arguments again.
bool ReviewFile(int argc, char** argv, QList<QByteArray>& files) {
    QList<QByteArray> arguments{QByteArray(argv[0])};
    for (int i = 1; i < argc;) {
        const int n = QtOptionLength(i, argc, argv);
        if (n == 0)
            arguments << QByteArray(argv[i]);
        // An argument that is not Qt's has length 0 but still takes one place; without the 1 the
        // loop would stand still on it.
        i += n ? n : 1;
    }
    // The null path names no settings file, so a --record command line seen here does not read the
    // window's settings.
    const Parsed parsed = Parse(arguments, QString());
    if (parsed.kind != Parsed::Review)
        return false;
    files = parsed.reviews;
    return true;
}

// One arg call fills in all the %1 markers, since arg replaces each occurrence of the lowest
// number. An option added to kOptionNames has to be added to this text by hand.
QString UsageText(const QString& program) {
    return QStringLiteral("Uso: %1\n"
                          "     %1 --record ARQUIVO [--force] [--port FONTE] [--interval N] [--range V]\n"
                          "        [--gain N] [--seconds S] [--publish URL [--password-file ARQUIVO]]\n"
                          "        [--cafile ARQUIVO] [--config ARQUIVO]\n"
                          "     %1 --list-ports\n"
                          "     %1 --stats ARQUIVO... [--from T] [--to T]\n"
                          "     %1 --review ARQUIVO...\n"
                          "     %1 --help | --version\n")
        .arg(program);
}

// The simulated flag changes the introduction only; the options, examples and exit codes are the
// same text in both cases.
QString HelpText(const QString& program, bool simulated) {
    const QString what =
        simulated
            ? QStringLiteral(
                  "Tensiograf num front end simulado, para experimentar sem o aparelho: LPT1\n"
                  "traz um sinal de teste, LPT2 está em uso por outro programa e LPT3 não existe.\n"
                  "As outras fontes (multímetros, portas seriais) são as de verdade.\n")
            : QStringLiteral("Voltímetro e osciloscópio de registro contínuo: a porta paralela, multímetros\n"
                             "e outros aparelhos do libsigrok, e microcontroladores numa porta serial.\n");
    // The closing arg belongs to the last literal alone, as a member call binds before +; a %1
    // added to the introduction would stay as it is. Date fields such as %Y and %% come through
    // untouched because arg replaces only a % (or %L) followed by a digit.
    return UsageText(program) + QStringLiteral("\n") + what +
           QStringLiteral(
               "Sem opções, abre a janela. Com --record, grava as medidas em ARQUIVO sem abrir\n"
               "janela nenhuma, até passarem S segundos ou chegar SIGINT, SIGTERM ou SIGHUP.\n"
               "\n"
               "Opções:\n"
               "  --record ARQUIVO  grava as medidas em ARQUIVO (CSV); \"-\" é a saída padrão\n"
               "  --force           substitui ARQUIVO se ele já existir\n"
               "  --port FONTE      de onde vêm as leituras: LPT1, LPT2, LPT3 ou outra fonte\n"
               "  --interval N      a base de tempo: 1 a 30, uma leitura a cada N × 10 ms\n"
               "  --range V         a faixa de entrada: 5 (0 a 5 V) ou 50 (0 a 50 V)\n"
               "  --gain N          o ganho: 1 a 10 (gravado com as medidas)\n"
               "  --seconds S       termina depois de S segundos (por exemplo 60 ou 0.5)\n"
               "  --publish URL     publica também cada medida gravada num broker MQTT:\n"
               "                    mqtt://[USUÁRIO@]HOST[:PORTA]/PREFIXO (porta 1883) ou\n"
               "                    mqtts://... (TLS, porta 8883; o certificado e o nome do\n"
               "                    broker são sempre verificados)\n"
               "  --password-file ARQUIVO\n"
               "                    a senha do USUÁRIO de --publish, na primeira linha do\n"
               "                    arquivo; sem ela, a da variável TENSIOGRAF_MQTT_PASSWORD.\n"
               "                    A senha nunca vai na linha de comando nem no URL\n"
               "  --cafile ARQUIVO  as autoridades (CA, PEM) que conferem o certificado de um\n"
               "                    broker mqtts://, no lugar das do sistema\n"
               "  --config ARQUIVO  lê as opções de gravação de ARQUIVO, uma CHAVE=valor por\n"
               "                    linha: FILE, PORT, INTERVAL, RANGE, GAIN, SECONDS,\n"
               "                    PUBLISH, PASSWORD_FILE e CAFILE (o serviço\n"
               "                    tensiograf-logger@NOME as lê de /etc/tensiograf/NOME.conf)\n"
               "  --list-ports      mostra as fontes encontradas, uma por linha: o nome, uma\n"
               "                    tabulação e a descrição\n"
               "  --stats ARQUIVO...\n"
               "                    mostra as estatísticas da coluna value de uma gravação;\n"
               "                    vários arquivos ou uma pasta (os arquivos de um por dia)\n"
               "                    são lidos como uma gravação, na ordem das suas leituras\n"
               "  --from T, --to T  com --stats, só o trecho de T a T (as duas pontas\n"
               "                    incluídas): T em segundos desde o início, como na coluna\n"
               "                    seconds (12.5), ou uma hora como na coluna time, com o fuso\n"
               "                    (2026-05-02T14:03:07-03:00)\n"
               "  --review ARQUIVO...\n"
               "                    abre só a janela de revisão, com a gravação ARQUIVO (também\n"
               "                    uma que ainda está sendo gravada, que ela acompanha); vários\n"
               "                    arquivos ou uma pasta são mostrados como uma gravação só\n"
               "  -h, --help        mostra esta ajuda\n"
               "  -v, --version     mostra a versão\n"
               "\n"
               "Fontes (--port, e a caixa \"Porta\" da janela):\n"
               "  LPT1, LPT2, LPT3  a porta paralela (em maiúsculas na janela)\n"
               "  /dev/CAMINHO[:baud=N][:label=NOME][:counts=N[:vref=V]]\n"
               "                    uma porta serial em que um microcontrolador escreve uma\n"
               "                    leitura por linha: o primeiro número da linha, em volts;\n"
               "                    com label=NOME, o número depois de \"NOME:\" ou \"NOME=\"; com\n"
               "                    counts=N, contagens de um conversor, N no fundo de escala\n"
               "                    (vref volts, ou o fundo da faixa); baud: 9600 se omitido\n"
               "  DRIVER[:chave=valor]...[:channel=CANAL]\n"
               "                    um aparelho do libsigrok, como o sigrok-cli -d o escreve;\n"
               "                    channel= escolhe o canal analógico (sem ele, o primeiro)\n"
               "  mqtt://[USUÁRIO@]HOST[:PORTA]/PREFIXO, mqtts://...\n"
               "                    as medidas que outro Tensiograf publica em PREFIXO; a\n"
               "                    senha vem de TENSIOGRAF_MQTT_PASSWORD. Uma falha na\n"
               "                    sequência ou o outro Tensiograf fora do ar é avisado uma\n"
               "                    vez e não grava nada até as medidas voltarem\n"
               "\n"
               "Exemplos:\n"
               "  %1 --list-ports\n"
               "  %1 --record medidas.csv --port LPT1 --seconds 60\n"
               "  %1 --record seno.csv --port demo:channel=A1:samplerate=20 --range 50\n"
               "  %1 --record uno.csv --port /dev/ttyACM0:baud=115200:label=A0\n"
               "  %1 --record adc.csv --port /dev/ttyUSB0:counts=1023:vref=5\n"
               "  %1 --record ut61e.csv --port uni-t-ut61e-ser:conn=/dev/ttyUSB0\n"
               "  %1 --record bancada1.csv --publish mqtt://broker.local/lab/bancada1\n"
               "  %1 --record remota.csv --port mqtt://broker.local/lab/bancada1\n"
               "  %1 --stats medidas.csv --from 60 --to 120\n"
               "  %1 --stats bancada1-2026-05-*.csv --from 2026-05-10T08:00:00-03:00\n"
               "\n"
               "As opções omitidas vêm das configurações da janela em tensio.log (a porta, a\n"
               "base de tempo, a faixa e o ganho), que só é lido; sem ele valem LPT1, 1, 5 e 1.\n"
               "\n"
               "O arquivo tem uma linha de cabeçalho e uma linha por leitura:\n"
               "  time,seconds,reading,volts,range,gain,value,unit,qualifiers\n"
               "com a hora local (ISO 8601), os segundos desde o início, o byte lido da porta\n"
               "paralela (0 a 255; vazio nas outras fontes), a tensão que a janela mostra\n"
               "(vazia numa fonte que não mede volts), a faixa, o ganho, o valor lido na\n"
               "unidade da fonte, essa unidade e o que o medidor diz do valor (AC, DC, HOLD...).\n"
               "Só leituras medidas são gravadas: enquanto a fonte não dá nenhuma (parada há\n"
               "mais de 2 s, ou 3 dos seus períodos, ou desconectada), nenhuma linha; isso e as\n"
               "linhas que ela manda e não são leituras são avisados uma vez.\n"
               "\n"
               "Com campos de data, ARQUIVO é um arquivo por dia ou por hora, pela hora local\n"
               "de cada leitura: %Y (ano), %m (mês), %d (dia), %H (hora), %M (minuto), %j\n"
               "(dia do ano), %G, %V e %u (ano, semana e dia da semana ISO 8601), %y, %F\n"
               "(%Y-%m-%d) e %% (um %), como em bancada1-%Y-%m-%d.csv ou\n"
               "%Y/%m/bancada1-%Y%m%d-%H.csv. Cada arquivo tem o seu cabeçalho e seconds conta\n"
               "desde o início da gravação em todos; as pastas que faltam são criadas. Um\n"
               "arquivo desse nome que já existe e não é desta gravação nunca é substituído:\n"
               "o nome ganha um número (bancada1-2026-05-02.1.csv).\n"
               "\n"
               "Um arquivo que já existe só é substituído com --force; um arquivo em que outra\n"
               "gravação grava nunca é tocado. Um FIFO é aberto quando alguém o abre para ler.\n"
               "Se o arquivo deixar de aceitar as medidas (disco cheio, arquivo apagado, disco\n"
               "ou rede que não responde por 3000 leituras, 30 s com N = 1), a gravação para\n"
               "com uma mensagem que diz quantas medidas ficaram nele; ele sempre termina numa\n"
               "linha inteira.\n"
               "\n"
               "Com --publish, cada medida gravada vai também ao broker (tópicos PREFIXO/readings,\n"
               "/state, /status e a descoberta do Home Assistant). Um broker fora do ar não\n"
               "atrapalha a gravação: as medidas esperam numa fila (12 minutos a 100 por\n"
               "segundo) e são publicadas quando ele voltar. No fim, o que o broker não\n"
               "recebeu é avisado. A gravação sem janela não tem alarme.\n"
               "\n"
               "--stats escreve uma linha nome=valor por estatística, sempre com ponto decimal:\n"
               "count (as leituras que são números), min, max, mean e rms (sobre elas), first\n"
               "e last (os segundos da primeira e da última leitura do trecho), skipped (as\n"
               "linhas que não são leituras), overloads (inf, -inf), invalid (nan) e unit. Os\n"
               "números têm os dígitos que bastam para voltar ao mesmo valor. Sai com 2 e uma\n"
               "mensagem se o arquivo não é uma gravação ou não pode ser lido, ou se o trecho\n"
               "não é válido ou mistura unidades. De vários arquivos, os que não são gravações\n"
               "são avisados e os outros lidos; o trecho é procurado em cada um.\n"
               "\n"
               "Código de saída: 0 ao terminar (também quando quem lê a saída padrão a fecha);\n"
               "1 quando o arquivo não pode ser gravado ou deixou de aceitar as medidas, ou\n"
               "quando nenhuma leitura foi gravada; 2 com\n"
               "uma opção errada, uma porta ou fonte que não pode ser aberta, um arquivo que já\n"
               "existe (sem --force) ou em que outra gravação grava, ou um broker que recusa o\n"
               "usuário, a senha ou cujo certificado não confere.\n")
               .arg(program);
}

namespace {

// The options, in the order of the help.
enum Option {
    // The values are indexes into kOptionNames and into Parse's set, value and more arrays, so a
    // new option goes to the same position in this list and in that table. Checks that refuse a
    // combination name the first offender in this order.
    kRecord,
    kForce,
    kPort,
    kInterval,
    kRange,
    kGain,
    kSeconds,
    kPublish,
    kPasswordFile,
    kCaFile,
    kConfig,
    kStats,
    kFrom,
    kTo,
    kReview,
    kListPorts,
    kHelp,
    kVersion,
    // Stays last: it is the size of the arrays, not an option. One entry too few in kOptionNames
    // would still compile and leave a null name at the end, which OptionNamed would then compare
    // with.
    kOptionCount
};
struct OptionName {
    // Written without the dashes, as messages add their own "--".
    const char* name;
    // When true a value is required, after '=' or as the next argument; when false even an
    // "=value" is an error.
    bool takesValue;
};
constexpr OptionName kOptionNames[kOptionCount] = {
    {"record", true},        {"force", false},   {"port", true},    {"interval", true},
    {"range", true},         {"gain", true},     {"seconds", true}, {"publish", true},
    {"password-file", true}, {"cafile", true},   {"config", true},  {"stats", true},
    {"from", true},          {"to", true},       {"review", true},  {"list-ports", false},
    {"help", false},         {"version", false},
};

// The whole name has to match, in lower case as in the table; abbreviations are not completed. The
// answer for none is -1 and not 0, because 0 is kRecord.
int OptionNamed(const QByteArray& name) {
    for (int k = 0; k < kOptionCount; ++k)
        if (name == kOptionNames[k].name)
            return k;
    return -1;
}

// The short forms: -h and -? for --help, -v for --version.
int ShortOption(const QByteArray& a) {
    // The whole argument is compared, so "-hv" is not two short options; Parse refuses it as
    // unknown.
    if (a == "-h" || a == "-?")
        return kHelp;
    if (a == "-v")
        return kVersion;
    return -1;
}

// An argument that is an option, not the value of the one before it (a
// value that starts with "--" is given as --record=--name).
bool LooksLikeOption(const QByteArray& a) {
    // "-" and "-5" are not options by this test, so "--record -" and "--from -5" take them as
    // values. A lone "--" counts as a value too.
    return (a.startsWith("--") && a.size() > 2) || ShortOption(a) >= 0;
}

// For messages, numbers and the names of sources. File names go on as their original bytes, since
// this conversion may lose those that are not valid in the local encoding.
QString Text(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// The settings --config reads, and the options they stand for.
struct ConfigKey {
    // Compared exactly, so a key in lower case is refused.
    const char* key;
    // The name as in kOptionNames, without dashes; ConfigArguments puts the "--" before it.
    const char* option;
};
// There is no key for --config, so a settings file cannot bring in another one and the list of
// arguments Parse is walking grows at most once. The options that choose another action, such as
// --stats, have no key either.
constexpr ConfigKey kConfigKeys[] = {
    {"FILE", "record"},       {"PORT", "port"},
    {"INTERVAL", "interval"}, {"RANGE", "range"},
    {"GAIN", "gain"},         {"SECONDS", "seconds"},
    {"PUBLISH", "publish"},   {"PASSWORD_FILE", "password-file"},
    {"CAFILE", "cafile"},
};
// A service's settings are a few lines; anything much longer is no such file.
constexpr qint64 kMaxConfigBytes = 64 * 1024;

// The lines of a settings file, KEY=value as systemd's EnvironmentFile=
// writes them (blank lines and those starting with '#' or ';' left out,
// blanks around the key and the value, a value in quotes taken without
// them), as the options they stand for, "--option=value". A key left empty
// is not given. False with the reason for a file that cannot be read, a
// line that is not KEY=value or a key that is none of the above.
bool ConfigArguments(const QByteArray& path, QList<QByteArray>& out, QString& error) {
    const QString name = QFile::decodeName(path);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("--config: não foi possível ler \"%1\": %2").arg(name, file.errorString());
        return false;
    }
    // One byte more than the limit is asked for, to tell a file of exactly 65536 bytes, which is
    // taken, from a longer one, without reading the whole of a huge file.
    const QByteArray content = file.read(kMaxConfigBytes + 1);
    if (content.size() > kMaxConfigBytes) {
        error =
            QStringLiteral("--config: \"%1\" não é um arquivo de configurações (maior que 64 KiB)").arg(name);
        return false;
    }
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Trimming also takes off the CR of a file with CRLF line ends.
        const QByteArray line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        // The first '=' divides the line, so the value may hold more of them:
        // PORT=/dev/ttyUSB0:counts=1023 gives the key PORT and the value /dev/ttyUSB0:counts=1023.
        const qsizetype eq = line.indexOf('=');
        // Without an '=' the whole line stands in for the key, so that the message below can quote
        // it.
        const QByteArray key = eq < 0 ? line : line.left(eq).trimmed();
        const char* option = nullptr;
        for (const ConfigKey& k : kConfigKeys)
            if (key == k.key)
                option = k.option;
        // The accepted keys are listed from the table, so the message follows when a key is added.
        // The n + 1 turns the index into a line number counted from 1, with blank lines and
        // comments included.
        if (eq < 0 || !option) {
            QStringList keys;
            for (const ConfigKey& k : kConfigKeys)
                keys << QLatin1String(k.key);
            error = QStringLiteral("--config: \"%1\", linha %2: '%3' não é uma configuração (valem %4, "
                                   "como CHAVE=valor)")
                        .arg(name)
                        .arg(n + 1)
                        .arg(Text(key), keys.join(QStringLiteral(", ")));
            return false;
        }
        QByteArray value = line.mid(eq + 1).trimmed();
        // The length is checked so that a single quote mark is not taken for both the opening and
        // the closing one. One matching pair is removed: "a b" in quotes becomes a b, and a pair
        // with nothing inside becomes empty, which counts as not given.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Joined with '=' into one argument, so a value that itself starts with "--" still reaches
        // Parse as a value. A key written twice gives two options, which Parse refuses as a
        // repetition.
        if (!value.isEmpty())
            out << "--" + QByteArray(option) + '=' + value;
    }
    return true;
}

} // namespace

// Works in two stages. The loop goes over the arguments once and fills set, value and more; after
// it the action is chosen in a fixed order: help, version, list, review, statistics, recording.
// The first argument is the program's name and is skipped. settingsPath matters for a recording
// only.
Parsed Parse(const QList<QByteArray>& arguments, const QString& settingsPath) {
    Parsed result;
    // Returns a copy of result, so that each failed check below is a single return statement.
    // Fields filled before the failure stay in it, and callers go by the kind.
    auto error = [&result](const QString& text) {
        result.kind = Parsed::Error;
        result.error = text;
        return result;
    };

    // Read by hand, on the bytes themselves: a file name need not be valid
    // text in any encoding, and it must reach the system as it was given.
    bool set[kOptionCount] = {};
    // An empty value does not mean that the option was left out: "--record=" is given with an
    // empty value. The set array tells the two apart, and the checks for empty names rely on that.
    QByteArray value[kOptionCount];
    // --stats and --review take several files (a shell's pattern gives
    // them): the arguments after the first that are no option.
    QList<QByteArray> more[kOptionCount];
    // More files are accepted only right after those of --stats or --review. In "--stats a.csv
    // b.csv --from 60 c.csv" b.csv is a second file, but c.csv is refused, as the last option is
    // then --from.
    int last = -1; // the option whose value came last
    // A settings file's options are read as if given in its place.
    QList<QByteArray> args = arguments;
    // The size is read anew at each step because --config inserts arguments while the loop runs.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QByteArray a = args[i];
        // Short forms are tried first and skip the branch for long names. A bare "--" fits neither
        // and is refused by the branch for a single dash.
        int k = ShortOption(a);
        if (k < 0 && a.startsWith("--") && a.size() > 2) {
            const qsizetype eq = a.indexOf('=');
            // For "--port=LPT1" the '=' is at 6, so 4 characters from position 2 are taken:
            // "port". With no '=' the length -1 takes all the rest.
            const QByteArray name = a.mid(2, eq < 0 ? -1 : eq - 2);
            k = OptionNamed(name);
            if (k < 0)
                return error(QStringLiteral("opção desconhecida: '--%1'").arg(Text(name)));
            // A repetition is refused, whichever value came last. That includes a key of the
            // --config file that is also given on the command line, as both pass through here.
            if (set[k])
                return error(QStringLiteral("a opção '--%1' foi dada mais de uma vez").arg(Text(name)));
            if (kOptionNames[k].takesValue) {
                if (eq >= 0)
                    value[k] = a.mid(eq + 1);
                else if (i + 1 < args.size() && !LooksLikeOption(args[i + 1]))
                    value[k] = args[++i];
                else
                    return error(QStringLiteral("falta o valor de '--%1'").arg(Text(name)));
            } else if (eq >= 0) {
                // For example --force=no, which must not pass for --force.
                return error(QStringLiteral("a opção '--%1' não leva valor").arg(Text(name)));
            }
            // By now i stands on the option's value if that was a separate argument, so i + 1 is
            // the place right after the whole option in both spellings. Adding m keeps the order
            // of the file's lines. The list named more in this block is a local one and hides the
            // array outside.
            if (k == kConfig) {
                QList<QByteArray> more;
                QString why;
                if (!ConfigArguments(value[k], more, why))
                    return error(why);
                for (qsizetype m = 0; m < more.size(); ++m)
                    args.insert(i + 1 + m, more[m]);
            }
        } else if (k < 0 && a.startsWith('-') && a != "-") {
            // One dash before a long name (-record) is a slip, not a row of
            // one-letter options.
            QString text = QStringLiteral("opção desconhecida: '%1'").arg(Text(a));
            // For "-record=x" the '=' is at 7, so 6 characters from position 1 are taken:
            // "record". The hint is added when that is a known option.
            const QByteArray name = a.mid(1, a.indexOf('=') < 0 ? -1 : a.indexOf('=') - 1);
            if (OptionNamed(name) >= 0)
                text += QStringLiteral(" (quis dizer '--%1'?)").arg(Text(name));
            return error(text);
        } else if (k < 0 && (last == kStats || last == kReview)) {
            // The continue passes over the two lines at the end of the loop: k is -1 here and must
            // not be used as an index, and last has to stay as it is for the next file.
            more[last] << a;
            continue;
        } else if (k < 0) {
            return error(QStringLiteral("argumento inesperado: '%1'").arg(Text(a)));
        }
        set[k] = true;
        // After an option without a value, such as --force, no further files are accepted.
        last = kOptionNames[k].takesValue ? k : -1;
    }

    // Help wins over the other options, even those that do not go together, but only after the
    // loop: an unknown option or a missing value is still reported first.
    if (set[kHelp]) {
        result.kind = Parsed::Help;
        return result;
    }
    if (set[kVersion]) {
        result.kind = Parsed::Version;
        return result;
    }
    // --help and --version have returned by now, so they cannot be the option named in this
    // message.
    if (set[kListPorts]) {
        for (int k = 0; k < kOptionCount; ++k)
            if (set[k] && k != kListPorts)
                return error(
                    QStringLiteral("--list-ports não se combina com '--%1'").arg(kOptionNames[k].name));
        result.kind = Parsed::ListPorts;
        return result;
    }
    if (set[kReview]) {
        for (int k = 0; k < kOptionCount; ++k)
            if (set[k] && k != kReview)
                return error(QStringLiteral("--review não se combina com '--%1'").arg(kOptionNames[k].name));
        // An empty name anywhere in the list is refused, which an unset variable in a shell script
        // can produce.
        if (value[kReview].isEmpty() || more[kReview].contains(QByteArray()))
            return error(QStringLiteral("--review pede o nome de um arquivo"));
        result.review = value[kReview];
        // Holds all the files in the order given, the first included; review above holds that
        // first one alone.
        result.reviews = QList<QByteArray>{value[kReview]} + more[kReview];
        result.kind = Parsed::Review;
        return result;
    }
    // Only --from and --to may go with it. An empty time is refused here, while what a time means
    // depends on the recording and is worked out in StatsOf.
    if (set[kStats]) {
        for (int k = 0; k < kOptionCount; ++k)
            if (set[k] && k != kStats && k != kFrom && k != kTo)
                return error(QStringLiteral("--stats não se combina com '--%1'").arg(kOptionNames[k].name));
        StatsOptions& o = result.stats;
        o.files = QList<QByteArray>{value[kStats]} + more[kStats];
        if (o.files.contains(QByteArray()))
            return error(QStringLiteral("--stats pede o nome de um arquivo"));
        o.hasFrom = set[kFrom];
        o.hasTo = set[kTo];
        o.from = value[kFrom];
        o.to = value[kTo];
        for (int k : {kFrom, kTo})
            if (set[k] && value[k].isEmpty())
                return error(QStringLiteral("--%1 pede um tempo").arg(kOptionNames[k].name));
        result.kind = Parsed::Stats;
        return result;
    }
    // Reached only without --stats, so an end of a span has nothing to apply to.
    if (set[kFrom] || set[kTo])
        return error(QStringLiteral("--from e --to pedem --stats ARQUIVO"));
    // No other action was asked for, so this has to be a recording. A command line with no options
    // at all ends here too.
    if (!set[kRecord])
        return error(QStringLiteral("as opções de gravação pedem --record ARQUIVO"));

    // A reference, so the fields are filled in result itself, beside any warnings.
    logger::Options& o = result.options;
    o.file = value[kRecord];
    o.force = set[kForce];
    if (o.file.isEmpty())
        return error(QStringLiteral("--record pede o nome de um arquivo (\"-\" para a saída padrão)"));
    // The pattern object is temporary: the name is checked here so that a bad one is told as a
    // usage error, and the options keep the name as it was given. "-" is standard output and not a
    // pattern.
    if (QString why; o.file != "-" && !record::FileNamePattern().Parse(o.file, &why))
        return error(QStringLiteral("--record: %1").arg(why));

    // What the window would start with: its settings file, else its defaults.
    QString storedPort = QStringLiteral("LPT1");
    // These defaults stand for each key that is missing, and for all of them when there is no
    // settings file or it is refused.
    int storedInterval = 1, storedGain = 1;
    bool radio5 = true, radio50 = false;
    // The file is left alone when all four options are given, so a complete command line does not
    // depend on it and gets no warning about it.
    const bool needStored = !set[kPort] || !set[kInterval] || !set[kRange] || !set[kGain];
    if (needStored && QFileInfo::exists(settingsPath)) {
        // The constructor reads the file at once, so Refused can be asked straight away. A refused
        // file gives a warning and not an error: the recording goes on with the defaults.
        const TIniFile ini(settingsPath);
        if (ini.Refused()) {
            result.warnings << QStringLiteral("%1; valem os valores padrão").arg(ini.LastError());
        } else {
            storedPort = ini.ReadString(kSection, QStringLiteral("ComboParalela_Text"), storedPort);
            const QString tempo = ini.ReadString(kSection, QStringLiteral("Tempo_Position"), QString());
            // The null default tells a missing key, which leaves the 1 above, from a stored value,
            // which is brought into range: 45 becomes 30, and 0 becomes 1.
            if (!tempo.isNull())
                storedInterval = std::clamp(StoredInt(tempo), 1, 30);
            // The stored gain, treated as the interval is, with 10 as its upper end.
            const QString lala = ini.ReadString(kSection, QStringLiteral("lala_Value"), QString());
            if (!lala.isNull())
                storedGain = std::clamp(StoredInt(lala), 1, 10);
            // The order decides when both buttons are stored as True: Radio50 is read second and
            // un-checks Radio5, so the range is 50 V.
            StoredCheck(ini.ReadString(kSection, QStringLiteral("Radio5_Checked"), QString()), radio5,
                        radio50);
            StoredCheck(ini.ReadString(kSection, QStringLiteral("Radio50_Checked"), QString()), radio50,
                        radio5);
        }
    }

    if (set[kPort]) {
        // A parallel port in any case, as ever; any other source exactly.
        o.portName = Text(value[kPort]).toUpper();
        // Upper case serves this comparison only. Paths and driver names depend on case, so when
        // no parallel port matches, the original bytes are parsed and portName is set again from
        // them.
        o.port = PortNamed(o.portName);
        if (o.port == TPortNumber::None) {
            const sources::ParsedName parsed = sources::ParseSourceName(value[kPort].toStdString());
            if (!parsed.ok)
                return error(QStringLiteral("--port: %1").arg(QString::fromStdString(parsed.error)));
            o.portName = Text(value[kPort]);
            o.sourceName = value[kPort].toStdString();
            o.source = true;
        }
    } else {
        // Named as --port names it: "lpt1" stored is LPT1; another source as
        // the window keeps it.
        o.portName = storedPort;
        o.port = PortNamed(storedPort.toUpper());
        // A stored name that is neither a parallel port nor a valid source is not an error at this
        // point: port stays None, source is not set, and portSource records the settings file the
        // name came from.
        if (o.port == TPortNumber::None) {
            if (sources::ParseSourceName(storedPort.toLocal8Bit().toStdString()).ok) {
                o.source = true;
                o.sourceName = storedPort.toLocal8Bit().toStdString();
            } else
                o.portSource = settingsPath;
        }
    }

    // WholeNumber writes o.interval only when the text is good. The stored value in the other
    // branch has been clamped to the same 1 to 30.
    if (set[kInterval]) {
        if (!WholeNumber(Text(value[kInterval]), 1, 30, o.interval))
            return error(QStringLiteral("--interval: '%1' não é uma base de tempo de 1 a 30")
                             .arg(Text(value[kInterval])));
    } else {
        o.interval = storedInterval;
    }

    if (set[kRange]) {
        // Compared as text, so "5.0" and "05" are refused.
        const QString v = Text(value[kRange]);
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

    if (set[kGain]) {
        if (!WholeNumber(Text(value[kGain]), 1, 10, o.gain))
            return error(QStringLiteral("--gain: '%1' não é um ganho de 1 a 10").arg(Text(value[kGain])));
    } else {
        // Already clamped to 1 to 10, the limits --gain has.
        o.gain = storedGain;
    }

    if (set[kSeconds]) {
        bool ok = false;
        const QString v = Text(value[kSeconds]);
        const double s = v.toDouble(&ok); // always with a '.' point
        if (!ok || !std::isfinite(s) || s <= 0 || s > 1e9)
            return error(QStringLiteral("--seconds: '%1' não é um número de segundos maior que 0 "
                                        "(com ponto decimal)")
                             .arg(v));
        o.seconds = s;
    }

    // Has to come before --password-file and --cafile, which look at o.publish and at the tls flag
    // of the address parsed here.
    if (set[kPublish]) {
        std::string why;
        if (!broker::ParseAddress(value[kPublish].toStdString(), o.publishAddress, why))
            return error(QStringLiteral("--publish: %1").arg(QString::fromStdString(why)));
        o.publish = true;
    }
    if (set[kPasswordFile]) {
        // An --mqtt source alone is not enough, even one with a user name: the password file
        // belongs to publishing.
        if (!o.publish)
            return error(QStringLiteral("--password-file só vale com --publish (a senha de uma fonte "
                                        "mqtt:// vem da variável %1)")
                             .arg(QLatin1String(broker::kPasswordVariable)));
        if (value[kPasswordFile].isEmpty())
            return error(QStringLiteral("--password-file pede o nome de um arquivo"));
        o.passwordFile = value[kPasswordFile].toStdString();
    }
    if (set[kCaFile]) {
        // Depends on the port having been settled above. A source taken from the settings file
        // counts as much as one given with --port, and its name is parsed again to reach the tls
        // flag.
        const bool remoteTls = o.source && sources::ParseSourceName(o.sourceName).name.remote.tls;
        if (!(o.publish && o.publishAddress.tls) && !remoteTls)
            return error(
                QStringLiteral("--cafile só vale com um endereço mqtts:// (em --publish ou --port)"));
        if (value[kCaFile].isEmpty())
            return error(QStringLiteral("--cafile pede o nome de um arquivo"));
        o.caFile = value[kCaFile].toStdString();
    }
    // Set once all the checks have passed.
    result.kind = Parsed::Record;
    return result;
}

QByteArray NumberText(double value) {
    // The shortest digits that read back as the same double (2.56 for
    // what the file wrote as 2.56), in plain form unless that would be
    // long, always with a '.', whatever the user's locale.
    char buf[64];
    const double magnitude = std::fabs(value);
    // Plain form is for 0 and for magnitudes from 1e-5 up to but not including 1e16, which also
    // bounds the text well within buf. So 0.00001 stays as it is and 0.000001 becomes 1e-06.
    // Infinities and NaN come out as words in either form.
    const bool plain = value == 0 || (magnitude >= 1e-5 && magnitude < 1e16) || !std::isfinite(value);
    // Called without a precision, to_chars gives the shortest digits that read back the same, and
    // it does not look at the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, value,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
    return r.ec == std::errc() ? QByteArray(buf, int(r.ptr - buf)) : QByteArray();
}

namespace {

// Seconds with 3 decimals from a time in ms, as the seconds column has them.
QByteArray SecondsText(std::int64_t ms) {
    char buf[32];
    // The sign is taken off before dividing, because -500 / 1000 is 0 and the minus would be lost:
    // -500 ms is written -0.500. Negating as unsigned also holds for the lowest 64-bit value,
    // whose positive counterpart does not fit a signed one.
    const std::uint64_t magnitude = ms < 0 ? 0 - std::uint64_t(ms) : std::uint64_t(ms);
    std::snprintf(buf, sizeof buf, "%s%llu.%03llu", ms < 0 ? "-" : "", (unsigned long long)(magnitude / 1000),
                  (unsigned long long)(magnitude % 1000));
    return QByteArray(buf);
}

// Points into the array without copying it, so bytes has to outlive the view.
std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

// Whether a span's ends, given in the same form, come in order. Either may
// fall where the recording has no readings (a gap, past its end): that is
// an empty span, not a wrong one.
bool InOrder(const QByteArray& from, const QByteArray& to) {
    // Equal ends are in order. Ends in different forms, or a text that is no time at all, give
    // true: StatsOf judges those against the recording. The finer flag is filled in by the parsers
    // and not used here.
    std::int64_t a, b;
    bool finer;
    if (series::ParseSeconds(View(from), a, finer) && series::ParseSeconds(View(to), b, finer))
        return a <= b;
    if (series::ParseIsoTime(View(from), a, finer) && series::ParseIsoTime(View(to), b, finer))
        return a <= b;
    return true;
}

} // namespace

namespace {

// What one recording gives to --stats.
struct Part {
    // In Stats this holds one recording's share or, after Join, that of all the recordings read so
    // far.
    series::Statistics stats;
    // More than one unit makes Stats refuse the span, since a mean over mixed units says nothing.
    QStringList units;
    // Taken from the recording without passing it the spans, unlike the statistics and the units.
    std::uint64_t skipped = 0;
    bool reversed = false; // the span's ends, in different forms, come the wrong way round here
};

// The statistics of options' span in one recording; false with the reason
// (a time that is no time, a span that ends before it begins).
bool StatsOf(const series::Recording& recording, const StatsOptions& options, Part& part, QString& error) {
    QString why;
    std::int64_t from = INT64_MIN, to = INT64_MAX;
    // Called to check the time and to give the reason under the option's own name. The numbers
    // found do not go to Select, which is handed the texts again.
    if (options.hasFrom && !recording.TimeOf(View(options.from), true, from, &why)) {
        error = QStringLiteral("--from: %1").arg(why);
        return false;
    }
    if (options.hasTo && !recording.TimeOf(View(options.to), false, to, &why)) {
        error = QStringLiteral("--to: %1").arg(why);
        return false;
    }
    // Ends in different forms are compared on the time line. A time of day
    // in a gap lies between the last reading before it and the first after
    // it: the span is reversed only when from's earliest place comes after
    // to's latest one, so a span inside a gap stays merely empty.
    if (options.hasFrom && options.hasTo) {
        // The flag passed to TimeOf is the opposite of the one used above for each end. With both
        // ends in a gap between readings at 10 s and 50 s, from is placed at 10000 and to at
        // 50000, so the span is empty and not reversed.
        std::int64_t fromEarliest = from, toLatest = to;
        if (recording.TimeOf(View(options.from), false, fromEarliest, nullptr) &&
            recording.TimeOf(View(options.to), true, toLatest, nullptr))
            part.reversed = fromEarliest > toLatest;
    }
    std::vector<series::IndexSpan> spans;
    // An end that was not given goes in as an empty view. For a reversed span Select is not called
    // and spans stays empty; the caller decides from part.reversed whether that is an error.
    if (!part.reversed && !recording.Select(options.hasFrom ? View(options.from) : std::string_view(),
                                            options.hasTo ? View(options.to) : std::string_view(), spans, &why)) {
        error = why;
        return false;
    }
    part.stats = recording.Readings().Stats(spans);
    part.units = recording.Units(spans);
    // A line the file ends in the middle of is no reading either (counted
    // once: one too long to be a reading is among the skipped already).
    part.skipped =
        recording.Skipped() + (recording.PartialBytes() > 0 && !recording.PartialSkipped() ? 1 : 0);
    return true;
}

// Both ends go through one arg call, so a "%2" typed in the first is not replaced by the second.
QString ReversedText(const StatsOptions& options) {
    return QStringLiteral("o trecho pedido termina antes de começar (--from %1, --to %2)")
        .arg(QString::fromLocal8Bit(options.from), QString::fromLocal8Bit(options.to));
}

} // namespace

// Returns the exit status. On success text is replaced by the result; on failure error has the
// reason and text is untouched. warnings may be null; otherwise the recordings that were left out
// are added to it, even when the units then turn out to be mixed.
int Stats(const StatsOptions& options, QByteArray& text, QString& error, QStringList* warnings) {
    const bool outOfOrder = options.hasFrom && options.hasTo && !InOrder(options.from, options.to);
    // Each recording from its index when it has one that holds, else read
    // and indexed for the next time.
    series::Recording::Options read;
    read.indexFolder = series::Index::DefaultFolder();
    Part all;
    QString name; // what the units' message names
    if (!series::ManyRecordings(options.files)) {
        QString why;
        // value(0) gives an empty name for an empty list, where indexing would go out of bounds.
        const std::unique_ptr<series::Recording> recording =
            series::Recording::Open(options.files.value(0), read, &why);
        if (!recording) {
            error = why;
            return logger::kExitUsage;
        }
        if (!StatsOf(*recording, options, all, error))
            return logger::kExitUsage;
        // Tested after opening and StatsOf, so a file that cannot be read or a time that is no
        // time is reported before the order of the ends.
        if (outOfOrder || all.reversed) {
            error = ReversedText(options);
            return logger::kExitUsage;
        }
        name = QStringLiteral("\"%1\"").arg(QFile::decodeName(options.files.value(0)));
    } else {
        if (outOfOrder) {
            error = ReversedText(options);
            return logger::kExitUsage;
        }
        // One recording at a time, in the order of their readings: what is
        // kept of each is its statistics, which add up exactly.
        const series::RecordingFiles found = series::FindRecordings(options.files);
        // Copied so that the problems met while opening can be added to those of the search.
        QStringList problems = found.problems;
        // everyReversed starts true and means something only once a recording has been read, which
        // is why any is tested before it.
        bool any = false, everyReversed = true;
        for (const QByteArray& file : found.files) {
            QString why;
            const std::unique_ptr<series::Recording> recording = series::Recording::Open(file, read, &why);
            // A file that cannot be opened is noted and the others are still read.
            if (!recording) {
                problems << why;
                continue;
            }
            Part part;
            // A failure here ends the whole call, unlike a file that does not open.
            if (!StatsOf(*recording, options, part, error))
                return logger::kExitUsage;
            any = true;
            // One recording in which the ends come in order is enough for the span to stand.
            everyReversed = everyReversed && part.reversed;
            all.stats = series::Join(all.stats, part.stats);
            for (const QString& unit : part.units)
                if (!all.units.contains(unit))
                    all.units << unit;
            all.skipped += part.skipped;
        }
        // Puts all the reasons into one message, as the warnings are not filled on this path.
        if (!any) {
            problems.prepend(QStringLiteral("nenhuma gravação para ler"));
            error = problems.join(QStringLiteral("; "));
            return logger::kExitUsage;
        }
        if (everyReversed && options.hasFrom && options.hasTo) {
            error = ReversedText(options);
            return logger::kExitUsage;
        }
        if (warnings)
            *warnings << problems;
        name = QStringLiteral("desses arquivos");
    }
    const series::Statistics& s = all.stats;
    // No unit at all is allowed and leaves "unit=" empty.
    if (all.units.size() > 1) {
        error = QStringLiteral("os valores de %1 nesse trecho vêm em mais de uma unidade (%2): escolha com "
                               "--from e --to um trecho de uma só")
                    .arg(name, all.units.join(QStringLiteral(", ")));
        return logger::kExitUsage;
    }
    // Empty where there is nothing to tell: no numbers, or an RMS whose
    // squares passed what a sum holds.
    auto number = [&](double v) { return s.count && !std::isnan(v) ? NumberText(v) : QByteArray(); };
    // This line assigns and the following ones append, so what the caller had in text is dropped.
    // The count is printed even when it is 0.
    text = "count=" + QByteArray::number(qulonglong(s.count)) + '\n';
    text += "min=" + number(s.min) + '\n';
    text += "max=" + number(s.max) + '\n';
    text += "mean=" + number(s.mean) + '\n';
    text += "rms=" + number(s.rms) + '\n';
    // These two depend on s.readings, while min to rms depend on s.count, so a span with readings
    // but no numbers still shows its times.
    text += "first=" + (s.readings ? SecondsText(s.firstMs) : QByteArray()) + '\n';
    text += "last=" + (s.readings ? SecondsText(s.lastMs) : QByteArray()) + '\n';
    text += "skipped=" + QByteArray::number(qulonglong(all.skipped)) + '\n';
    text += "overloads=" + QByteArray::number(qulonglong(s.overloads)) + '\n';
    text += "invalid=" + QByteArray::number(qulonglong(s.invalid)) + '\n';
    text += "unit=" + (all.units.isEmpty() ? QByteArray() : all.units.first().toUtf8()) + '\n';
    return logger::kExitOk;
}

namespace {

// The sources a scan finds, one per line: the name that opens it, a tab,
// and its description. Nothing found is said on standard error.
// libsigrok's scan runs in a child, this program again (the same option, with
// sources::kSigrokScanChildVariable set), stopped at a deadline: a driver
// that hangs or crashes is told once on standard error and what was found
// before it is listed. The serial ports are listed here.
int ListPorts() {
    // Has to be the first step: the child is started with this same option, and without the test
    // it would start a scan, and so a child, of its own.
    if (sources::IsSigrokScanChild())
        return sources::ServeSigrokScan(STDOUT_FILENO);
    sources::SigrokScanApart sigrok = sources::ScanSigrokDevicesApart();
    if (!sigrok.problem.empty())
        PrintError(QString::fromStdString(sigrok.problem));
    // A problem and found devices can come together, so the list is used even after a message.
    std::vector<sources::FoundSource> found = std::move(sigrok.found);
    for (sources::FoundSource& port : sources::ListSerialPorts())
        found.push_back(std::move(port));
    QByteArray text;
    for (const sources::FoundSource& f : found)
        text += QByteArray::fromStdString(f.text) + '\t' + QByteArray::fromStdString(f.label) + '\n';
    // Finding nothing is not a failure: the output is empty and the status still 0.
    if (found.empty())
        PrintError(QStringLiteral("nenhuma fonte encontrada além das portas paralelas (LPT1, LPT2, LPT3)"));
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    // Flushed here so that an output error, such as a full disk, still shows in the exit status.
    // Run does the same after each text it writes to standard output.
    return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
}

} // namespace

// argc is a reference because QCoreApplication keeps one to it, and it has to stay valid as long
// as app does.
int Run(int& argc, char** argv, bool simulated) {
    // Qt's window options mean nothing without a window. The rest is kept
    // as the bytes it is.
    QList<QByteArray> arguments{QByteArray(argv[0])};
    for (int i = 1; i < argc;) {
        const int n = QtOptionLength(i, argc, argv);
        if (n == 0)
            arguments << QByteArray(argv[i]);
        i += n ? n : 1;
    }
    // Built after the arguments were copied, since Qt may take its own options out of argc and
    // argv.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TENSIOGRAF_VERSION));
    // Needs app to exist: when no name was set, it is the name of the executable.
    const QString program = QCoreApplication::applicationName();

    // Only the path is made here; Parse opens the file if a recording leaves one of the four
    // stored options out.
    const QString settings = QDir(TFormStorage::ConfigFolder()).filePath(QStringLiteral("tensio.log"));
    const Parsed parsed = Parse(arguments, settings);
    // The cases return their own exit status, except Record, which leaves the switch for the
    // logger below.
    switch (parsed.kind) {
    case Parsed::Help: {
        const QByteArray text = HelpText(program, simulated).toLocal8Bit();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
    }
    case Parsed::Version: {
        const QByteArray text =
            (program + QStringLiteral(" ") + QCoreApplication::applicationVersion() + '\n').toLocal8Bit();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
    }
    case Parsed::Error: {
        // The reason comes first and the usage after it, passed through ForJournal as Info.
        PrintError(parsed.error);
        const QByteArray usage = service::ForJournal(
            service::Priority::Info,
            (UsageText(program) + QStringLiteral("Mais informações: %1 --help\n").arg(program))
                .toLocal8Bit());
        std::fwrite(usage.constData(), 1, std::size_t(usage.size()), stderr);
        return logger::kExitUsage;
    }
    // The child that scans libsigrok's devices arrives here too, as it runs this program with the
    // same option.
    case Parsed::ListPorts:
        return ListPorts();
    case Parsed::Stats: {
        QByteArray text;
        QString error;
        QStringList warnings;
        const int status = Stats(parsed.stats, text, error, &warnings);
        // Shown before the status is looked at, so the files left out are told even when the
        // statistics then fail.
        for (const QString& w : warnings)
            PrintWarning(w);
        if (status != logger::kExitOk) {
            PrintError(error);
            return status;
        }
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : logger::kExitWriteError;
    }
    case Parsed::Review:
        // A window: the program's start-up opens it, never this.
        PrintError(QStringLiteral("--review abre uma janela"));
        return logger::kExitUsage;
    case Parsed::Record:
        break;
    }
    // Told before the recording starts; RunLogger's result is the program's exit status.
    for (const QString& w : parsed.warnings)
        PrintWarning(w);
    return RunLogger(parsed.options);
}

} // namespace cli
