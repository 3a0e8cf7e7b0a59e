#pragma once
// Stand-ins for the message boxes and the beep: they record instead of
// blocking or sounding, and put the real ones back when they go.

#include "platform/Application.h"
#include "platform/Beep.h"

#include <QCoreApplication>
#include <QStringList>
#include <functional>

class RecordingMessages : public tg::MessageSink {
public:
    RecordingMessages() { previous_ = tg::SetMessageSink(this); }
    ~RecordingMessages() override {
        // Errors reported for later (timer ticks) still come here.
        QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
        tg::SetMessageSink(previous_);
    }

    void ShowMessage(const QString& text) override {
        messages.append(text);
        if (onMessage)
            onMessage(text);
    }
    void ShowError(const QString& text) override {
        errors.append(text);
        if (onError)
            onError(text);
    }

    QStringList messages;
    QStringList errors;
    // Runs while the "box" is open, as a nested loop would.
    std::function<void(const QString&)> onMessage;
    std::function<void(const QString&)> onError;

private:
    tg::MessageSink* previous_ = nullptr;
};

class CountingBeeper : public tg::Beeper {
public:
    CountingBeeper() { previous_ = tg::SetBeeper(this); }
    ~CountingBeeper() override { tg::SetBeeper(previous_); }
    void Beep() override { ++count; }
    int count = 0;

private:
    tg::Beeper* previous_ = nullptr;
};
