// The programs' command lines: the input is the arguments, NUL-separated,
// and after a double NUL the window's settings file that a recording's
// left-out options come from. Whatever is given, a recording's options are
// within their ranges and every name in them is one the parsers take.

#include "FuzzCheck.h"
#include "broker/Address.h"
#include "record/CommandLine.h"
#include "sources/SourceName.h"

#include <QCoreApplication>

#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int g_file = -1;
QString g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_file = ::memfd_create("settings", 0);
    FUZZ_CHECK(g_file >= 0);
    g_path = QStringLiteral("/proc/self/fd/%1").arg(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf(QByteArray("\0\0", 2));
    const QByteArray args = split < 0 ? input : input.left(split);
    QString settings;
    if (split >= 0) {
        const QByteArray text = input.mid(split + 2);
        FUZZ_CHECK(::ftruncate(g_file, 0) == 0);
        FUZZ_CHECK(::pwrite(g_file, text.constData(), size_t(text.size()), 0) == ssize_t(text.size()));
        settings = g_path;
    }
    QList<QByteArray> arguments{QByteArrayLiteral("tensiograf")};
    if (!args.isEmpty())
        arguments += args.split('\0');
    if (arguments.size() > 64)
        return 0;

    const cli::Parsed parsed = cli::Parse(arguments, settings);
    switch (parsed.kind) {
    case cli::Parsed::Error:
        FUZZ_CHECK(!parsed.error.isEmpty());
        break;
    case cli::Parsed::Record: {
        const logger::Options& o = parsed.options;
        FUZZ_CHECK(!o.file.isEmpty());
        FUZZ_CHECK(o.interval >= 1 && o.interval <= 30);
        FUZZ_CHECK(o.gain >= 1 && o.gain <= 10);
        FUZZ_CHECK(o.range.fullScale == 5 || o.range.fullScale == 50);
        FUZZ_CHECK(std::isfinite(o.seconds) && o.seconds >= 0 && o.seconds <= 1e9);
        if (o.source) {
            FUZZ_CHECK(o.port == TPortNumber::None);
            FUZZ_CHECK(sources::ParseSourceName(o.sourceName).ok);
        } else if (o.port == TPortNumber::None) {
            // A stored name that names nothing: told where it came from.
            FUZZ_CHECK(!o.portSource.isEmpty());
        }
        if (o.publish) {
            broker::Address again;
            std::string error;
            FUZZ_CHECK(broker::ParseAddress(o.publishAddress.Text(), again, error));
        }
        FUZZ_CHECK(o.passwordFile.empty() || o.publish);
        break;
    }
    case cli::Parsed::Stats:
        FUZZ_CHECK(!parsed.stats.files.isEmpty() && !parsed.stats.files.contains(QByteArray()));
        FUZZ_CHECK(!parsed.stats.hasFrom || !parsed.stats.from.isEmpty());
        FUZZ_CHECK(!parsed.stats.hasTo || !parsed.stats.to.isEmpty());
        break;
    case cli::Parsed::Review:
        FUZZ_CHECK(!parsed.review.isEmpty());
        break;
    default:
        break;
    }

    // The window's start reads the same arguments, Qt's own options among them.
    std::vector<QByteArray> owned(arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = int(owned.size());
    const bool wants = cli::WantsCommandLine(argc, argv.data());
    QList<QByteArray> files;
    const bool review = cli::ReviewFile(argc, argv.data(), files);
    // (ReviewFile reads them without Qt's options, "-visual" among them, so
    // its verdict may differ from Parse's on all of them.)
    if (review)
        FUZZ_CHECK(wants && !files.isEmpty() && !files.front().isEmpty());
    return 0;
}
