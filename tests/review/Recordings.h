#pragma once
// Recordings for the review's tests, written with the recorder's own line
// formatter in a time zone of the test's choosing, and read back as the
// window reads them.

#include "measure/Measurement.h"
#include "record/RecordLine.h"
#include "series/Exact.h"
#include "series/Recording.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_review {

// The exactly rounded sum of doubles, as Python's math.fsum makes it.
inline double FSum(const std::vector<double>& values) {
    return testing_series::ExactSum(values);
}
inline double FMean(const std::vector<double>& values) {
    return testing_series::ExactMean(values);
}

// TZ set for the life of the object.
class Zone {
public:
    explicit Zone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        saved_ = old ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone() {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
};

// Lines as the recorder writes them.
class Lines {
public:
    // A reading taken at wall (seconds since 1970) and wallMs, elapsedMs
    // after the start, with the given decimals and unit.
    std::string Line(std::time_t wall, long wallMs, std::int64_t elapsedMs, double value, int digits = 3,
                     const char* unit = "V") {
        sources::Reading r;
        r.value = value;
        r.digits = digits;
        sources::SetText(r.unit, unit);
        char buf[record::kMaxLine];
        const timespec ts{wall, wallMs * 1000000};
        char shown[measure::kValueTextSize];
        const int n = measure::ShownValue(value, digits, measure::NumberBudget(unit), shown);
        return std::string(
            buf, formatter_.Format(buf, ts, elapsedMs * 1000000, r, shown, std::size_t(n > 0 ? n : 0), 5, 1));
    }
    // A reading elapsedMs after a start at wall0 (seconds since 1970).
    std::string At(std::time_t wall0, std::int64_t elapsedMs, double value, int digits = 3,
                   const char* unit = "V") {
        const std::int64_t ms = std::int64_t(wall0) * 1000 + elapsedMs;
        return Line(std::time_t(ms / 1000), long(ms % 1000), elapsedMs, value, digits, unit);
    }

private:
    record::LineFormatter formatter_;
};

inline std::string Header() {
    return std::string(record::kHeader, record::kHeaderLength);
}

// Written by the name's bytes, whatever their encoding.
inline bool WriteBytes(const QByteArray& path, const std::string& content, int flags) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    return ::close(fd) == 0 && ok;
}
inline bool WriteFile(const QByteArray& path, const std::string& content) {
    return WriteBytes(path, content, O_TRUNC);
}
inline bool AppendFile(const QByteArray& path, const std::string& content) {
    return WriteBytes(path, content, O_APPEND);
}

inline std::unique_ptr<series::Recording> Open(const QByteArray& path, QString* error = nullptr) {
    QString why;
    auto r = series::Recording::Open(path, {}, &why);
    if (error)
        *error = why;
    return r;
}

} // namespace testing_review
