#pragma once
// The form storage: keeps a window's placement and a list of its controls'
// properties in the settings file.
//
// Attached to a form, it restores when the form is shown (before the form's
// own showEvent) and saves when the form is closed (before the form's own
// closeEvent). The form calls FormDestroying() first thing in its
// destructor, which saves once more, marked "Visible=1", when nothing was
// saved since the last restore. Nothing is written before the first restore.
//
// The file is <config folder>/<IniFileName>, the config folder being
// $XDG_CONFIG_HOME/tensiograf, or ~/.config/tensiograf when that is not set
// (or not an absolute path); the folder is created by the first save. The
// file is read once per restore and written once per save, every key in one
// atomic replace. A file that cannot be taken (not a regular file, too
// large, unreadable) is reported once, when restoring, and is then neither
// read nor written: the form keeps its own values.
//
// The window placement is kept in the keys of the Windows placement record:
//   Flags       2 when the window is minimised and un-minimises to maximised,
//               else 0; read back together with ShowCmd 2.
//   ShowCmd     1 normal, 2 minimised, 3 maximised (or full screen); read:
//               1, 5, 9 normal; 2, 6, 7 minimised; 3 maximised; else normal.
//   MinMaxPos   the minimised and maximised positions; the window system
//               places those itself, so "-1,-1,-1,-1" (not set) is written
//               and the value read is not applied.
//   NormPos     the normal (not maximised) window rectangle, left, top,
//               right, bottom, of the client area in screen pixels
//               (QWidget::normalGeometry, right and bottom exclusive), so
//               that the frame the window manager adds never makes the
//               window grow from run to run.
// Each is written with the "(WxH)" suffix of the primary screen's size and
// without it; reading takes the suffixed key and falls back to the plain one.
// A restored rectangle is kept on the screens: no larger than the desktop,
// and moved onto the primary screen when no part of it would be visible.
//
// Stored properties are "Component.Property", found at run time by object
// name among the form's descendants and by Q_PROPERTY name; their keys are
// "Component_Property". Integers are written in decimal and read as decimal
// or 0; Booleans as "True"/"False", read without regard to case, other words
// leaving the property unchanged; text as is. The controls clamp the values
// they are given and fire their own change handlers.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class TIniFile;

class TFormStorage : public QObject {
    Q_OBJECT
public:
    explicit TFormStorage(QWidget* form);

    QString IniFileName() const { return iniFileName_; }
    void setIniFileName(const QString& name) { iniFileName_ = name; }

    QStringList StoredProps() const { return storedProps_; }
    void setStoredProps(const QStringList& props) { storedProps_ = props; }

    // The section: the form's class name unless set (an empty name restores that).
    QString IniSection() const;
    void setIniSection(const QString& section) { iniSection_ = section; }

    // The folder the settings file lives in, and the file's full path.
    static QString ConfigFolder();
    QString FilePath() const;

    // What the show event does: placement, state, then the stored properties.
    void RestoreFormPlacement();
    // What the close event does; throws std::runtime_error with
    // "Unable to write to <IniFileName>" when the file cannot be replaced,
    // which then keeps its previous content.
    void SaveFormPlacement();
    // To be called first thing in the form's destructor, while its controls
    // still exist. A failed save shows the error box.
    void FormDestroying();

    // Restored since created or last destroyed; saved since the last restore;
    // whether the last restore applied a stored window rectangle (when not,
    // the form keeps the place it chose itself, e.g. centred).
    bool Restored() const { return restored_; }
    bool Saved() const { return saved_; }
    bool PlacementRestored() const { return placementRestored_; }

    // Sections of the window's parts besides its controls (the publishing
    // settings): read from the one read of the restore, and written in the
    // same atomic replace as the rest when saving, after the form's keys.
    std::function<void(const TIniFile& ini)> OnRestore;
    std::function<void(TIniFile& ini)> OnSave;

    // Whether the window system tells where the window is (not so on
    // Wayland). When it does not, a save keeps the stored left and top and
    // writes only the window's size and state anew.
    bool WindowPlaceKnown() const { return windowPlaceKnown_; }
    void setWindowPlaceKnown(bool known) { windowPlaceKnown_ = known; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RestorePlacement(const TIniFile& ini);
    void RestoreState(const TIniFile& ini);
    void RestoreProperties(const TIniFile& ini);
    void Save(const QString& visible);

    QWidget* form_;
    QString iniFileName_;
    QStringList storedProps_;
    QString iniSection_;
    bool restored_ = false;
    bool saved_ = false;
    bool placementRestored_ = false;
    bool refused_ = false; // the file was not taken at the last restore
    bool windowPlaceKnown_ = true;
    int flags_ = 0; // the placement flags read by the last restore
};
