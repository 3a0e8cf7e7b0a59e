#pragma once
// The About box: product name and version as raised, shadowed art labels, a
// picture and the project's particulars over a tiled wallpaper, and one
// button that closes it. Created once, hidden, and shown modally any number
// of times with exec().

#include "platform/Events.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TArtLabel;
class TWallPaper;

class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget* parent = nullptr);

    // Closes the box: exec() returns QDialog::Rejected and the box stays for
    // the next showing.
    void Button1Click(QObject* Sender);

    QLabel* Image1 = nullptr;
    TArtLabel* ArtLabel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    TArtLabel* ArtLabel2 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button1 = nullptr;
    TWallPaper* WallPaper1 = nullptr;

private:
    void CreateComponents();

    // The box's create event: it has no handler of its own; the wallpaper
    // hooks the box through it when construction ends.
    TNotifyEvent OnCreate;
};
