#include "record/FileNamePattern.h"

#include <cstring>
#include <ctime>

namespace record {
namespace {

constexpr char kFields[] = "YyGVmdujHMF%";

} // namespace

bool FileNamePattern::Parse(const QByteArray& name, QString* error) {
    text_ = name;
    fields_ = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != '%')
            continue;
        if (i + 1 == name.size() || name[i + 1] == '\0' || !std::strchr(kFields, name[i + 1])) {
            if (error) {
                const QString field =
                    i + 1 == name.size() ? QStringLiteral("%") : QString::fromLocal8Bit(name.mid(i, 2));
                *error = QStringLiteral("o campo \"%1\" não vale num nome de arquivo (valem %Y, %y, %G, %V, "
                                        "%m, %d, %u, %j, %H, %M, %F e %% para um '%')")
                             .arg(field);
            }
            text_.clear();
            return false;
        }
        fields_ = fields_ || name[i + 1] != '%';
        ++i;
    }
    // A field never makes a '/' (they are digits and '-'); checked all the
    // same, since the system's strftime is what writes them.
    if (fields_) {
        const QByteArray now = NameAt(std::int64_t(std::time(nullptr)));
        if (now.count('/') != name.count('/')) {
            if (error)
                *error =
                    QStringLiteral("um campo do nome \"%1\" faz uma '/'").arg(QString::fromLocal8Bit(name));
            text_.clear();
            return false;
        }
    }
    return true;
}

QByteArray FileNamePattern::NameAt(std::int64_t second) const {
    if (!fields_)
        return text_;
    const std::time_t t = std::time_t(second);
    std::tm local{};
    if (!::localtime_r(&t, &local))
        return QByteArray();
    // Field by field: a name may be longer than any buffer strftime takes.
    QByteArray out;
    out.reserve(text_.size() + 16);
    for (qsizetype i = 0; i < text_.size(); ++i) {
        if (text_[i] != '%') {
            out += text_[i];
            continue;
        }
        const char format[3] = {'%', text_[++i], '\0'};
        char field[32];
        const std::size_t n = std::strftime(field, sizeof field, format, &local);
        out.append(field, qsizetype(n));
    }
    return out;
}

QByteArray NumberedName(const QByteArray& name, int n) {
    const qsizetype slash = name.lastIndexOf('/');
    qsizetype dot = name.lastIndexOf('.');
    // A dot that starts the last component (".csv") or lies in a folder's
    // name is no extension.
    if (dot <= slash + 1)
        dot = name.size();
    return name.left(dot) + '.' + QByteArray::number(n) + name.mid(dot);
}

} // namespace record
