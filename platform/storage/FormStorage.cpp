/*
 * Keeps a form's placement, window state and listed control properties in an ini file, driven by
 * an event filter on the form's show and close events. A restore opens the file once and passes it
 * through placement, state, properties and OnRestore; the state step needs the flags_ that the
 * placement step read. A save reads the file afresh, puts in its keys, lets OnSave add more and
 * replaces the file at the end. Three flags link the two sides: restored_ lets closing and
 * destruction save, saved_ spares the destructor a second save, and refused_ blocks writing.
 */
#include "FormStorage.h"

#include "IniFile.h"
#include "platform/Application.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

namespace {

constexpr int RestoreToMaximized = 2; // the placement flag for "un-minimise to maximised"

int PlacementFlags(Qt::WindowStates state) {
    return (state & Qt::WindowMinimized) && (state & Qt::WindowMaximized) ? RestoreToMaximized : 0;
}

// Gives each primary screen size its own set of placement keys: a screen of 1920 by 1080 gives
// "(1920x1080)", and no screen at all gives "(0x0)".
QString ScreenSuffix() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(0, 0);
    return QStringLiteral("(%1x%2)").arg(size.width()).arg(size.height());
}

QString Quad(int a, int b, int c, int d) {
    return QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d);
}

// The whole text must be a decimal number within the range of an int. An empty text, "12px" and
// "3000000000" all give def.
int IntOr(const QString& text, int def) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : def;
}

// A placement value: words separated by blanks and commas, each an integer;
// a missing or unreadable word keeps its default.
std::array<int, 4> Words(const QString& value, std::array<int, 4> result) {
    QString v = value;
    // Commas turn into blanks and runs of blanks merge, so an empty field does not hold its place:
    // "10,,30" fills the first two words and leaves the last two at their defaults. Words after
    // the fourth are ignored.
    v.replace(QLatin1Char(','), QLatin1Char(' '));
    const QStringList words = v.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 4 && i < words.size(); ++i)
        result[i] = IntOr(words[i], result[i]);
    return result;
}

// Keeps a restored window usable: a damaged or foreign file must not give
// a window larger than the desktop or one wholly off every screen.
QRect KeepOnScreens(QRect r) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return r;
    // The virtual geometry spans all the screens of the desktop, so a window stretched across two
    // of them keeps its width.
    const QRect desktop = primary->virtualGeometry();
    r.setWidth(qMin(r.width(), desktop.width()));
    r.setHeight(qMin(r.height(), desktop.height()));
    // One pixel shared with a screen's available area is enough to leave the position alone.
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(r))
            return r;
    r.moveTopLeft(primary->availableGeometry().topLeft());
    return r;
}

// Qt gives an invalid normal geometry for a widget that is not a top-level window; the current
// geometry then stands in.
QRect NormalRect(const QWidget* form) {
    const QRect normal = form->normalGeometry();
    return normal.isValid() ? normal : form->geometry();
}

struct StoredProp {
    QObject* object = nullptr;
    QMetaProperty property;
    QString key;
};

// Splits the entry at its first dot and looks up both halves anew on each call: "Edit1.Value"
// gives the object Edit1, its property Value and the key "Edit1_Value". A failed lookup is logged
// and gives nullopt, which both callers skip, so one bad entry costs only its own value.
std::optional<StoredProp> Resolve(QWidget* form, const QString& entry) {
    const int dot = entry.indexOf(QLatin1Char('.'));
    // Rejects a missing dot (-1), an empty component name and an empty property name.
    if (dot <= 0 || dot == entry.size() - 1) {
        qWarning("Form storage: \"%s\" is not Component.Property", qPrintable(entry));
        return std::nullopt;
    }
    QObject* object = form->findChild<QObject*>(entry.left(dot));
    if (!object) {
        qWarning("Form storage: no component named \"%s\"", qPrintable(entry.left(dot)));
        return std::nullopt;
    }
    const int index = object->metaObject()->indexOfProperty(entry.mid(dot + 1).toLatin1().constData());
    if (index < 0) {
        qWarning("Form storage: \"%s\" has no property \"%s\"", qPrintable(entry.left(dot)),
                 qPrintable(entry.mid(dot + 1)));
        return std::nullopt;
    }
    QString key = entry;
    key.replace(QLatin1Char('.'), QLatin1Char('_'));
    return StoredProp{object, object->metaObject()->property(index), key};
}

bool IsInteger(int type) {
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString PropertyText(const StoredProp& p) {
    const QVariant value = p.property.read(p.object);
    if (p.property.isEnumType()) {
        const QMetaEnum e = p.property.enumerator();
        // valueToKey() gives null for a value without a name of its own; that value is written as
        // a number.
        const char* name = e.valueToKey(value.toInt());
        return name ? QString::fromLatin1(name) : QString::number(value.toInt());
    }
    // QVariant's own toString() would give "true" and "false" in lower case.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

// Sets the property from its stored text; words that name no value of a
// Boolean or enumeration leave it unchanged.
void SetPropertyText(const StoredProp& p, const QString& text) {
    const int type = p.property.metaType().id();
    QVariant value;
    if (type == QMetaType::Bool) {
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            value = true;
        else if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            value = false;
        else
            return;
    } else if (p.property.isEnumType()) {
        // keyToValue() returns -1 for an unknown name, which could also be a real value, so ok
        // decides.
        bool ok = false;
        const int n = p.property.enumerator().keyToValue(text.toLatin1().constData(), &ok);
        if (!ok)
            return;
        value = n;
    } else if (type == QMetaType::Int) {
        value = IntOr(text, 0);
    } else if (IsInteger(type)) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok, 10);
        // The number travels as a qlonglong, and write() converts it to the property's own integer
        // type.
        value = ok ? n : 0;
    } else {
        value = text;
    }
    if (!p.property.write(p.object, value))
        qWarning("Form storage: could not set %s to \"%s\"", qPrintable(p.key), qPrintable(text));
}

} // namespace

// The form must not be null, as it is used at once. It becomes the parent and so deletes this
// object.
TFormStorage::TFormStorage(QWidget* form) : QObject(form), form_(form) {
    form_->installEventFilter(this);
    // A Wayland client is never told where its window is.
    windowPlaceKnown_ = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// metaObject() is virtual: once a base class's destructor is running it names that base class. The
// last save must therefore come from the form's own destructor to reach the same section.
QString TFormStorage::IniSection() const {
    return iniSection_.isEmpty() ? QString::fromLatin1(form_->metaObject()->className()) : iniSection_;
}

QString TFormStorage::ConfigFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path would make the folder depend on the working directory, so it is treated like
    // an unset variable.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tensiograf");
}

QString TFormStorage::FilePath() const {
    return QDir(ConfigFolder()).filePath(iniFileName_);
}

bool TFormStorage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_) {
        // Spontaneous show events come from the window system, for example when a minimised window
        // is brought back; restoring then would undo what the user has changed since. The close
        // branch runs before the form can refuse the close, so one showing of the form may save
        // several times.
        if (event->type() == QEvent::Show && !event->spontaneous())
            RestoreFormPlacement();
        else if (event->type() == QEvent::Close && restored_)
            tg::Guard([this] { SaveFormPlacement(); });
    }
    return false; // the form's own handlers run next
}

void TFormStorage::RestoreFormPlacement() {
    // The one read of the file at start.
    const TIniFile ini(FilePath());
    // Cleared first, because RestorePlacement() returns early when nothing usable is stored and
    // sets it only on its last line.
    placementRestored_ = false;
    refused_ = ini.Refused();
    if (refused_) {
        qWarning("%s", qPrintable(ini.LastError()));
        tg::Guard([&] {
            tg::ShowMessage(QStringLiteral("As configurações não foram lidas e não serão gravadas: %1.")
                                .arg(ini.LastError()));
        });
    }
    // The window gets its normal rectangle before it is minimised or maximised. After a refusal
    // the steps still run, but the file's text is empty and each read gives its default.
    tg::Guard([&] {
        RestorePlacement(ini);
        RestoreState(ini);
    });
    RestoreProperties(ini);
    if (OnRestore)
        tg::Guard([&] { OnRestore(ini); });
    restored_ = true;
    saved_ = false;
}

void TFormStorage::RestorePlacement(const TIniFile& ini) {
    const QString section = IniSection();
    const QString suffix = ScreenSuffix();
    auto read = [&](const QString& key) {
        QString value = ini.ReadString(section, key + suffix, QString());
        return value.isEmpty() ? ini.ReadString(section, key, QString()) : value;
    };
    const QRect current = NormalRect(form_);
    const int currentFlags = PlacementFlags(form_->windowState());
    flags_ =
        IntOr(ini.ReadString(section, QStringLiteral("Flags"), QString::number(currentFlags)), currentFlags);

    const QString minMax = read(QStringLiteral("MinMaxPos"));
    const QString norm = read(QStringLiteral("NormPos"));
    // Right and bottom are left plus width and top plus height, as in the file: left 100 and width
    // 800 give 900. QRect::right() would give 899, and the window would lose a pixel on each run.
    const std::array<int, 4> r = Words(norm, {current.left(), current.top(), current.left() + current.width(),
                                              current.top() + current.height()});
    // MinMaxPos counts only as a sign that something was stored. A width of zero or less rejects
    // the whole rectangle, while a bad height has its own fallback below.
    if ((minMax.isEmpty() && norm.isEmpty()) || r[2] <= r[0])
        return;
    // A damaged file's words may be any int: sizes are taken in 64 bits and
    // everything is kept to what a window can be, so nothing overflows
    // before KeepOnScreens puts the window on the desktop.
    const auto size = [](int from, int to) {
        // From -2000000000 to 2000000000 is 4000000000, too much for an int, so the cut to
        // QWIDGETSIZE_MAX comes before the conversion.
        return int(std::min<qint64>(qint64(to) - from, QWIDGETSIZE_MAX));
    };
    const auto place = [](int v) { return std::clamp(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
    // A rectangle with no height keeps the window's current height.
    const int height = r[3] > r[1] ? size(r[1], r[3]) : current.height();
    form_->setGeometry(KeepOnScreens(QRect(place(r[0]), place(r[1]), size(r[0], r[2]), height)));
    placementRestored_ = true;
}

void TFormStorage::RestoreState(const TIniFile& ini) {
    const int showCmd =
        IntOr(ini.ReadString(IniSection(), QStringLiteral("ShowCmd"), QStringLiteral("0")), 0);
    Qt::WindowStates state = Qt::WindowNoState;
    switch (showCmd) {
    case 2:
    case 6:
    case 7:
        state = Qt::WindowMinimized;
        // With ShowCmd 2 and Flags 2 both states are set, so the window un-minimises to maximised.
        // With any other ShowCmd the flags have no effect.
        if (flags_ & RestoreToMaximized)
            state |= Qt::WindowMaximized;
        break;
    case 3:
        state = Qt::WindowMaximized;
        break;
    default:
        break;
    }
    // The active bit only tells that the window has the focus. Without the mask an active normal
    // window would differ from WindowNoState and be set again for nothing.
    if ((form_->windowState() & ~Qt::WindowActive) != state)
        form_->setWindowState(state);
}

void TFormStorage::RestoreProperties(const TIniFile& ini) {
    const QString section = IniSection();
    for (const QString& entry : storedProps_) {
        const std::optional<StoredProp> p = Resolve(form_, entry);
        if (!p)
            continue;
        // A control's handler failing on one value must not stop the others.
        try {
            // The property's current text is the default, so a missing key writes the control's
            // own value back, trimmed.
            const QString text = ini.ReadString(section, p->key, PropertyText(*p)).trimmed();
            SetPropertyText(*p, text);
        } catch (const std::exception& e) {
            qWarning("Form storage: restoring %s failed: %s", qPrintable(p->key), e.what());
        } catch (...) {
            qWarning("Form storage: restoring %s failed", qPrintable(p->key));
        }
    }
}

void TFormStorage::SaveFormPlacement() {
    Save(QStringLiteral("0"));
}

void TFormStorage::FormDestroying() {
    // When the only save so far threw, saved_ is still false and this tries once more.
    if (restored_ && !saved_)
        tg::Guard([this] { Save(QStringLiteral("1")); });
    restored_ = false; // nothing more is saved for this form
}

// The keys change only the copy in memory until UpdateFile(), so an exception on the way, from
// OnSave too, leaves the settings file as it was. saved_ is set last, after the replace has
// succeeded.
void TFormStorage::Save(const QString& visible) {
    if (refused_) {
        // Told at start: a file that was not read is left as it is.
        saved_ = true;
        return;
    }
    // Returns the exception for the caller to throw. The full reason goes to the log, while the
    // message carries only the file name.
    const auto unableToWrite = [this](const QString& why) {
        qWarning("%s", qPrintable(why));
        return std::runtime_error(QStringLiteral("Unable to write to %1").arg(iniFileName_).toStdString());
    };
    QDir().mkpath(ConfigFolder()); // a failure shows when the file is replaced
    // Read afresh, so that what another copy of the program or the user
    // changed outside these keys stays; all the keys then go in one replace.
    TIniFile ini(FilePath());
    if (ini.Refused())
        throw unableToWrite(ini.LastError());
    const QString section = IniSection();
    auto put = [&](const QString& key, const QString& value) {
        if (!ini.WriteString(section, key, value))
            throw unableToWrite(QStringLiteral("%1: invalid key name %2").arg(ini.FileName(), key));
    };

    const Qt::WindowStates state = form_->windowState();
    const int flags = PlacementFlags(state);
    // The order of the tests matters: a window both minimised and maximised must give 2, which
    // together with Flags 2 brings back both states. A full-screen window comes back maximised.
    const int showCmd = (state & Qt::WindowMinimized)                            ? 2
                        : (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) ? 3
                                                                                 : 1;
    QRect n = NormalRect(form_);
    const QString suffix = ScreenSuffix();
    if (!windowPlaceKnown_) {
        // The window system keeps the window's place to itself: the place
        // stored by an earlier run stays, with the window's size now.
        QString stored = ini.ReadString(section, QStringLiteral("NormPos") + suffix, QString());
        if (stored.isEmpty())
            stored = ini.ReadString(section, QStringLiteral("NormPos"), QString());
        if (!stored.isEmpty()) {
            // Only the first two words are used, so the other defaults do not matter. A stored
            // "50,60,850,660" with a window now 900 by 700 becomes "50,60,950,760".
            const std::array<int, 4> r = Words(stored, {n.left(), n.top(), 0, 0});
            n.moveTopLeft(QPoint(r[0], r[1]));
        }
    }
    const QString minMax = Quad(-1, -1, -1, -1);
    const QString norm = Quad(n.left(), n.top(), n.left() + n.width(), n.top() + n.height());

    put(QStringLiteral("Flags"), QString::number(flags));
    put(QStringLiteral("ShowCmd"), QString::number(showCmd));
    // Both forms are written so that a start on another screen size, with no suffixed key of its
    // own yet, finds the latest placement under the plain key.
    put(QStringLiteral("MinMaxPos") + suffix, minMax);
    put(QStringLiteral("MinMaxPos"), minMax);
    put(QStringLiteral("NormPos") + suffix, norm);
    put(QStringLiteral("NormPos"), norm);
    put(QStringLiteral("Visible"), visible);
    for (const QString& entry : storedProps_) {
        const std::optional<StoredProp> p = Resolve(form_, entry);
        // An entry that does not resolve is passed over, and a value it already has in the file
        // stays.
        if (p)
            put(p->key, PropertyText(*p).trimmed());
    }
    if (OnSave)
        OnSave(ini);
    if (!ini.UpdateFile())
        throw unableToWrite(ini.LastError());
    saved_ = true;
}
