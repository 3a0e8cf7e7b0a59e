#include "app/about/About.h"

#include "decor/ArtLabel.h"
#include "decor/WallPaper.h"
#include "platform/Colors.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

// The pictures live in this static library; their resources must be
// registered by name from the global namespace.
static void InitAboutResources() {
    Q_INIT_RESOURCE(about);
}

namespace {

QFont FontOf(const char* family, int pixels, bool bold = false, bool italic = false) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels); // the box is laid out at 96 pixels per inch
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void Place(QWidget* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
}

// A plain label on an opaque background. Labels size themselves to their
// text from their laid-out corner.
QLabel* Plain(QWidget* form, const char* name, int x, int y, int w, int h, const QString& text,
              const QFont& font, QColor background, QColor textColour) {
    auto* l = new QLabel(text, form);
    Place(l, name, x, y, w, h);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, textColour);
    l->setPalette(pal);
    l->adjustSize();
    return l;
}

// The art labels of the box share every setting but caption and font.
TArtLabel* Art(QWidget* form, const char* name, int x, int y, int w, int h, const QString& caption,
               const QFont& font, TColor fontColour) {
    auto* a = new TArtLabel(form);
    Place(a, name, x, y, w, h);
    a->setCaption(caption);
    a->setArtStyle(as3DRaise | asShadow);
    a->setFont(font);
    a->setFontColor(fontColour);
    a->setTransparent(true);
    a->setColor(clBtnFace);
    a->setShadowColor(clGray);
    a->setShadowLength(3);
    a->setOutlineColor(clWhite);
    a->setAutoSize(false);
    a->setTextAlign(taLeftJustify);
    TGradient& g = a->Gradient(); // stored, not drawn: neither label fills with it
    g.setGradientStyle(gsLine);
    g.setLineSize(2);
    g.setColor1(clSilver);
    g.setColor2(clGray);
    g.setColor3(clBlack);
    g.setColor4(clWhite);
    g.setColor5(clBlack);
    g.setColorCount(3);
    g.setLineDirection(diHorizonal);
    return a;
}

} // namespace

TAbout::TAbout(QWidget* parent) : QDialog(parent) {
    InitAboutResources();
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("Sobre o Tensiograf"));
    // A fixed dialog frame: no resizing, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(358, 241);
    move(232, 132); // opens where it was laid out
    setFont(FontOf("MS Sans Serif", 11));
    CreateComponents();
    Fire(OnCreate, this);
}

void TAbout::CreateComponents() {
    const QFont particulars = FontOf("MS Sans Serif", 13, true);
    const QColor grey = ToQColor(clGray);
    const QColor black = ToQColor(clBlack);
    const QColor formColour = palette().color(QPalette::Window);
    const QColor formText = ToQColor(clWindowText);

    // In creation order, which is also the painting order: later over earlier.
    //          name          left top  width height
    Image1 = new QLabel(this);
    Place(Image1, "Image1", 16, 72, 113, 97);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop); // natural size: the right edge is cut off
    Image1->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/about/scope.bmp"))));

    ArtLabel1 = Art(this, "ArtLabel1", 82, 12, 223, 37, QStringLiteral("Tensiograf 2.0"),
                    FontOf("Arial", 29, true), clNavy);
    Label1 = Plain(this, "Label1", 144, 72, 203, 16, QStringLiteral("Projeto Tensiograf"), particulars, grey,
                   black);
    Label2 = Plain(this, "Label2", 144, 120, 132, 16, QStringLiteral("Versão 2.0   7-2000"), particulars,
                   grey, black);
    Label3 = Plain(this, "Label3", 144, 168, 206, 16, QStringLiteral("contato@example.org"), particulars,
                   grey, black);
    ArtLabel2 = Art(this, "ArtLabel2", 40, 152, 65, 33, QStringLiteral("TG"),
                    FontOf("Garamond", 32, false, true), clRed);
    Label4 = Plain(this, "Label4", 24, 200, 106, 13, QStringLiteral("tg.example.org"), font(), formColour,
                   formText);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Place(Button1, "Button1", 142, 204, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    Button1->setFocus(); // first in tab order, and the only control that takes focus

    WallPaper1 = new TWallPaper(this, &OnCreate);
    WallPaper1->setObjectName(QStringLiteral("WallPaper1"));
    WallPaper1->setStyle(wsTile);
    WallPaper1->setBitmap(QImage(QStringLiteral(":/about/grid.bmp")));
}

void TAbout::Button1Click(QObject*) {
    reject();
}
