#pragma once
// A small stand-in for the main window: a form of class TMainScope with the
// five stored controls, each keeping to its control's rules (track bar and
// spin edit clamp their values, the spin edit fires its change handler when
// its text changes, checking a radio button un-checks its siblings and fires
// its click handler, un-checking fires nothing). Handler calls and the
// form's own show and close handling are logged.

#include "platform/Events.h"
#include "platform/storage/FormStorage.h"

#include <QCloseEvent>
#include <QFile>
#include <QShowEvent>
#include <QStringList>
#include <QWidget>

#include <algorithm>

class FakeCombo : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
public:
    using QWidget::QWidget;
    QString Text() const { return text_; }
    void setText(const QString& t) { text_ = t; } // no change handler, as for the real combo

private:
    QString text_ = QStringLiteral("LPT1");
};

class FakeTrackBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    using QWidget::QWidget;
    int Position() const { return position_; }
    void setPosition(int p) { position_ = std::clamp(p, 1, 30); }

private:
    int position_ = 1;
};

class FakeSpinEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE setValue)
public:
    using QWidget::QWidget;
    int Value() const { return text_.toInt(); }
    void setValue(int v) {
        const QString text = QString::number(std::clamp(v, 1, 10));
        if (text == text_)
            return;
        text_ = text;
        Fire(OnChange, this);
    }
    TNotifyEvent OnChange;

private:
    QString text_ = QStringLiteral("1");
};

class FakeRadio : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)
public:
    using QWidget::QWidget;
    bool Checked() const { return checked_; }
    void setChecked(bool on) {
        if (on == checked_)
            return;
        checked_ = on;
        if (!on)
            return;
        for (FakeRadio* other : parentWidget()->findChildren<FakeRadio*>(Qt::FindDirectChildrenOnly))
            if (other != this)
                other->checked_ = false;
        Fire(OnClick, this);
    }
    TNotifyEvent OnClick;

private:
    bool checked_ = false;
};

// What the form showed of its controls at one moment.
struct Snapshot {
    QString combo;
    int tempo = 0;
    int lala = 0;
    bool radio5 = false;
    bool radio50 = false;
};

class TMainScope : public QWidget {
    Q_OBJECT
public:
    explicit TMainScope(QWidget* parent = nullptr) : QWidget(parent) {
        ComboParalela = Make<FakeCombo>("ComboParalela");
        Tempo = Make<FakeTrackBar>("Tempo");
        lala = Make<FakeSpinEdit>("lala");
        Radio5 = Make<FakeRadio>("Radio5");
        Radio50 = Make<FakeRadio>("Radio50");
        Radio5->setChecked(true);
        lala->OnChange = [this](QObject*) { log.append(QStringLiteral("lalaChange")); };
        Radio5->OnClick = Radio50->OnClick = [this](QObject*) { log.append(QStringLiteral("Radio5Click")); };
        resize(400, 300);

        FormStorage1 = new TFormStorage(this);
        FormStorage1->setIniFileName(QStringLiteral("tensio.log"));
        FormStorage1->setStoredProps(
            {"ComboParalela.Text", "Tempo.Position", "lala.Value", "Radio5.Checked", "Radio50.Checked"});
    }
    ~TMainScope() override { FormStorage1->FormDestroying(); }

    Snapshot Now() const {
        return {ComboParalela->Text(), Tempo->Position(), lala->Value(), Radio5->Checked(),
                Radio50->Checked()};
    }

    FakeCombo* ComboParalela;
    FakeTrackBar* Tempo;
    FakeSpinEdit* lala;
    FakeRadio* Radio5;
    FakeRadio* Radio50;
    TFormStorage* FormStorage1;

    QStringList log;
    Snapshot atFormShow;
    bool fileExistedAtFormClose = false;

protected:
    void showEvent(QShowEvent* e) override {
        if (!e->spontaneous()) {
            log.append(QStringLiteral("FormShow"));
            atFormShow = Now();
        }
        QWidget::showEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        log.append(QStringLiteral("FormClose"));
        fileExistedAtFormClose = QFile::exists(FormStorage1->FilePath());
        QWidget::closeEvent(e);
    }

private:
    template <class T> T* Make(const char* name) {
        auto* w = new T(this);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
};
