#pragma once

#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

#include "device/picture/PictureReceiver.h"

class PictureBudget;
class PictureMemory;

// A picture receiver driven as its device drives it, without the device: on
// the picture thread it picks, listening on a free port of the test's PC
// address for one extender, with the full-size memory of its thread in reach.
// Made and destroyed on the test's thread.
struct LoneReceiver
{
    struct Setup
    {
        QString name; // in warnings; the receiver is "name index" until it listens
        int index = 0;
        QHostAddress pc; // listens on a free port of it
        QHostAddress extender; // the only address it takes pictures from
        PictureReceiver::Limits limits;
        // The device takes every picture at once; otherwise they stay in the mailbox.
        bool drained = true;
        PictureBudget* budget = nullptr; // the mailbox's; the program's when null
    };

    PictureReceiver* receiver = nullptr; // null once a test destroyed it itself
    std::shared_ptr<PictureReceiver::Mailbox> mailbox;
    std::shared_ptr<PictureMemory> memory;
    std::shared_ptr<QList<QImage>> delivered = std::make_shared<QList<QImage>>();
    quint16 port = 0; // 0 when it could not listen
    QHostAddress extender; // where its pictures come from
    QHostAddress pc; // where it listens

    explicit LoneReceiver(const Setup& setup);
    ~LoneReceiver();
    LoneReceiver(const LoneReceiver&) = delete;
    LoneReceiver& operator=(const LoneReceiver&) = delete;

    // The mailbox's pictures go to delivered as they are handed over, as a
    // device takes them. The delivery holds the mailbox only weakly.
    static void DrainInto(const std::shared_ptr<PictureReceiver::Mailbox>& mailbox,
        const std::shared_ptr<QList<QImage>>& delivered);
};
