/*
 * Tests NotificationCenter, a static registry that maps names to listeners through Register, Send,
 * StopListening, Pending and Reset. Send queues a notification, and delivery happens later from
 * the event loop. Each listener registered under the name hears it, in registration order. The
 * listener passed as the second value is skipped, whether passed as a NotificationListener* or as
 * a QObject*, and so are listeners destroyed before delivery. RecordingListener writes each
 * delivery to the shared m_log, so tests compare that list. Flush waits for a marker sent after
 * the notifications under test, so a test can also check that a line did not appear. init and
 * cleanup reset the center so registrations do not carry over.
 */
#include <memory>
#include <stdexcept>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "app/CrashReporter.h"
#include "app/NotificationCenter.h"
#include "app/NotificationListener.h"
#include "app/VantrelModule.h"

namespace {

// Writes "<id>:<name>:<first value>" for every notification it hears.
class RecordingListener : public NotificationListener
{
public:
    RecordingListener(QString id, QStringList* log)
        : m_id(std::move(id))
        , m_log(log)
    {
    }
    void NotificationReceived(const QString& name, const QVariant& value1, const QVariant&) override
    {
        m_log->append(m_id + QLatin1Char(':') + name + QLatin1Char(':') + value1.toString());
        // The hook runs after the line is logged, so a listener that throws or sends still leaves
        // its own line.
        if (m_onReceive)
            m_onReceive(name);
    }
    // Public, so a test can make a listener send or throw when it hears a given name.
    std::function<void(const QString&)> m_onReceive;

private:
    QString m_id;
    QStringList* m_log;
};

// Is also a QObject. Because QObject is the first base, its address and the NotificationListener
// address of one object are different, so the sender check must match either form.
class QObjectListener final : public QObject, public RecordingListener
{
public:
    using RecordingListener::RecordingListener;
};

// The second value in this form marks which listener sent the notification.
QVariant Self(NotificationListener* listener)
{
    return QVariant::fromValue(listener);
}

} // namespace

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void SendBeforeAnyRegistrationIsDropped();
    void NameWithoutListenersIsDropped();
    void DeliversLaterInRegistrationOrder();
    void ThreeSendsDeliverInOrder();
    void RegisteringTwiceDeliversOnce();
    void SenderDoesNotHearItself();
    void SenderAsQObjectDoesNotHearItself();
    void SenderListeningElsewhereDoesNotMatter();
    void SenderGoneBeforeDelivery();
    void DestroyedListenerIsPassedOver();
    void StopListeningRemovesFromEveryName();
    void StopListeningOnStrangerChangesNothing();
    void SendDuringDeliveryComesInSameRun();
    void ListenerErrorIsReportedAndRestIsDelivered();

private:
    // Sends a marker and waits for it, so everything queued before it is done.
    void Flush(RecordingListener& probe);
    // Shared by all listeners in a test, so one list shows the order across listeners.
    QStringList m_log;
};

void TestNotificationCenter::init()
{
    NotificationCenter::Reset();
    m_log.clear();
}

void TestNotificationCenter::cleanup()
{
    NotificationCenter::Reset();
}

void TestNotificationCenter::Flush(RecordingListener& probe)
{
    NotificationCenter::Register(QStringLiteral("Marker"), &probe);
    NotificationCenter::Send(QStringLiteral("Marker"), 0, QVariant());
    // The probe's line comes after everything sent before it, because delivery keeps send order.
    // The marker is then removed, so tests compare only their own lines.
    QTRY_VERIFY(m_log.contains(QStringLiteral("probe:Marker:0")));
    m_log.removeAll(QStringLiteral("probe:Marker:0"));
}

void TestNotificationCenter::SendBeforeAnyRegistrationIsDropped()
{
    // With nobody registered under any name, the send is not even queued, and a later registration
    // does not bring it back.
    NotificationCenter::Send(QStringLiteral("NICHasChanged"), 1, QVariant());
    QCOMPARE(NotificationCenter::Pending(), 0);
    RecordingListener late(QStringLiteral("late"), &m_log);
    NotificationCenter::Register(QStringLiteral("NICHasChanged"), &late);
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QVERIFY(m_log.isEmpty());
}

void TestNotificationCenter::NameWithoutListenersIsDropped()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    NotificationCenter::Register(QStringLiteral("NICSRebuilt"), &l1);
    // Once some name has a listener, a send to another name is still queued (Pending is 1) and
    // dropped at delivery, leaving Pending at 0.
    NotificationCenter::Send(QStringLiteral("WhatIsNICValue"), 1, QVariant());
    QCOMPARE(NotificationCenter::Pending(), 1);
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QVERIFY(m_log.isEmpty());
    QCOMPARE(NotificationCenter::Pending(), 0);
}

void TestNotificationCenter::DeliversLaterInRegistrationOrder()
{
    // Built in the opposite order to registration, so the expected order follows Register and not
    // construction.
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    NotificationCenter::Register(QStringLiteral("N"), &l2);
    NotificationCenter::Send(QStringLiteral("N"), 5, QVariant());
    QVERIFY(m_log.isEmpty()); // not before the sender returns to the loop
    QTRY_COMPARE(m_log, (QStringList { QStringLiteral("L1:N:5"), QStringLiteral("L2:N:5") }));
}

void TestNotificationCenter::ThreeSendsDeliverInOrder()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    for (int i = 1; i <= 3; ++i)
        NotificationCenter::Send(QStringLiteral("N"), i, QVariant());
    QTRY_COMPARE(m_log,
        (QStringList { QStringLiteral("L1:N:1"), QStringLiteral("L1:N:2"), QStringLiteral("L1:N:3") }));
}

void TestNotificationCenter::RegisteringTwiceDeliversOnce()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    // A second registration of the same listener under the same name adds nothing, so it hears the
    // send once.
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    NotificationCenter::Send(QStringLiteral("N"), 1, QVariant());
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QCOMPARE(m_log, QStringList { QStringLiteral("L1:N:1") });
}

void TestNotificationCenter::SenderDoesNotHearItself()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    NotificationCenter::Register(QStringLiteral("NICHasChanged"), &l1);
    NotificationCenter::Register(QStringLiteral("NICHasChanged"), &l2);
    // Marking l1 as the sender leaves only L2 to hear it.
    NotificationCenter::Send(QStringLiteral("NICHasChanged"), 2, Self(&l1));
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QCOMPARE(m_log, QStringList { QStringLiteral("L2:NICHasChanged:2") });
}

void TestNotificationCenter::SenderAsQObjectDoesNotHearItself()
{
    QObjectListener l1(QStringLiteral("L1"), &m_log);
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    NotificationCenter::Register(QStringLiteral("N"), &l2);
    // The sender is passed as QObject*, and the center still has to recognise it as l1.
    NotificationCenter::Send(QStringLiteral("N"), 3, QVariant::fromValue(static_cast<QObject*>(&l1)));
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QCOMPARE(m_log, QStringList { QStringLiteral("L2:N:3") });
}

void TestNotificationCenter::SenderListeningElsewhereDoesNotMatter()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    RecordingListener other(QStringLiteral("other"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    NotificationCenter::Register(QStringLiteral("N"), &l2);
    NotificationCenter::Register(QStringLiteral("M"), &other);
    // The sender is registered only under M, so both listeners under N still hear it.
    NotificationCenter::Send(QStringLiteral("N"), 4, Self(&other));
    QTRY_COMPARE(m_log, (QStringList { QStringLiteral("L1:N:4"), QStringLiteral("L2:N:4") }));
}

void TestNotificationCenter::SenderGoneBeforeDelivery()
{
    // A popup sends with itself as the second value and closes at once.
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    auto sender = std::make_unique<QObjectListener>(QStringLiteral("S"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), sender.get());
    NotificationCenter::Register(QStringLiteral("N"), &l2);
    NotificationCenter::Send(
        QStringLiteral("N"), 1, QVariant::fromValue(static_cast<QObject*>(sender.get())));
    NotificationCenter::Send(QStringLiteral("N"), 2, Self(sender.get()));
    // Both notifications are still queued when the sender is destroyed. S itself hears neither,
    // and L2 hears both.
    sender.reset();
    // A new listener at the freed address is not the sender.
    auto late = std::make_unique<QObjectListener>(QStringLiteral("T"), &m_log);
    // T is registered after both sends yet hears both, so the listeners are found at delivery
    // time, not at send time.
    NotificationCenter::Register(QStringLiteral("N"), late.get());
    RecordingListener probe(QStringLiteral("probe"), &m_log);
    Flush(probe);
    QCOMPARE(m_log,
        (QStringList { QStringLiteral("L2:N:1"), QStringLiteral("T:N:1"), QStringLiteral("L2:N:2"),
            QStringLiteral("T:N:2") }));
}

void TestNotificationCenter::DestroyedListenerIsPassedOver()
{
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    {
        auto l1 = std::make_unique<RecordingListener>(QStringLiteral("L1"), &m_log);
        NotificationCenter::Register(QStringLiteral("N"), l1.get());
        NotificationCenter::Register(QStringLiteral("N"), &l2);
        // l1 is destroyed at the end of this block, before delivery, so only L2 hears the first
        // send.
        NotificationCenter::Send(QStringLiteral("N"), 1, QVariant());
    }
    QTRY_COMPARE(m_log, QStringList { QStringLiteral("L2:N:1") });
    // A new listener at the freed address is a different listener.
    auto l3 = std::make_unique<RecordingListener>(QStringLiteral("L3"), &m_log);
    NotificationCenter::Register(QStringLiteral("N"), l3.get());
    NotificationCenter::Send(QStringLiteral("N"), 2, QVariant());
    QTRY_COMPARE(m_log.size(), 3);
    // The first line is L2's from the earlier send; after it, L2 and L3 hear the second send in
    // registration order.
    QCOMPARE(m_log.mid(1), (QStringList { QStringLiteral("L2:N:2"), QStringLiteral("L3:N:2") }));
}

void TestNotificationCenter::StopListeningRemovesFromEveryName()
{
    RecordingListener quitter(QStringLiteral("Q"), &m_log);
    RecordingListener stayer(QStringLiteral("S"), &m_log);
    for (const char* name : { "A", "B" }) {
        NotificationCenter::Register(QString::fromLatin1(name), &quitter);
        NotificationCenter::Register(QString::fromLatin1(name), &stayer);
    }
    // One call removes the quitter from both A and B, and the stayer keeps both.
    NotificationCenter::StopListening(&quitter);
    NotificationCenter::Send(QStringLiteral("A"), 1, QVariant());
    NotificationCenter::Send(QStringLiteral("B"), 2, QVariant());
    QTRY_COMPARE(m_log, (QStringList { QStringLiteral("S:A:1"), QStringLiteral("S:B:2") }));
}

void TestNotificationCenter::StopListeningOnStrangerChangesNothing()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    RecordingListener stranger(QStringLiteral("X"), &m_log);
    // StopListening on a listener that was never registered does nothing, before or after other
    // registrations.
    NotificationCenter::StopListening(&stranger); // before any registration
    NotificationCenter::Register(QStringLiteral("N"), &l1);
    NotificationCenter::StopListening(&stranger);
    NotificationCenter::Send(QStringLiteral("N"), 1, QVariant());
    QTRY_COMPARE(m_log, QStringList { QStringLiteral("L1:N:1") });
}

void TestNotificationCenter::SendDuringDeliveryComesInSameRun()
{
    RecordingListener l1(QStringLiteral("L1"), &m_log);
    // During A's delivery, l1 sends C. C is delivered in the same run, after B, and nothing is
    // left pending.
    l1.m_onReceive = [](const QString& name) {
        if (name == QLatin1String("A"))
            NotificationCenter::Send(QStringLiteral("C"), 3, QVariant());
    };
    for (const char* name : { "A", "B", "C" })
        NotificationCenter::Register(QString::fromLatin1(name), &l1);
    NotificationCenter::Send(QStringLiteral("A"), 1, QVariant());
    NotificationCenter::Send(QStringLiteral("B"), 2, QVariant());
    // One pass of the loop runs the whole delivery, the late send included.
    QTRY_VERIFY(!m_log.isEmpty());
    QCOMPARE(m_log,
        (QStringList { QStringLiteral("L1:A:1"), QStringLiteral("L1:B:2"), QStringLiteral("L1:C:3") }));
    QCOMPARE(NotificationCenter::Pending(), 0);
}

void TestNotificationCenter::ListenerErrorIsReportedAndRestIsDelivered()
{
    QTemporaryDir folder;
    QStringList messages;
    // The guard clears the sink and resets the module even when a failed check returns early.
    const auto restore = qScopeGuard([] {
        CrashReporter::SetMessageSink({});
        VantrelModule::Reset();
    });
    // Both folders point at the temporary folder for the length of the test.
    VantrelModule::SettingsFolder = folder.path();
    CrashReporter::SetProgramFolder(folder.path());
    CrashReporter::SetMessageSink([&messages](const QString& text) { messages.append(text); });

    RecordingListener thrower(QStringLiteral("T"), &m_log);
    thrower.m_onReceive = [](const QString& name) {
        if (name == QLatin1String("A"))
            throw std::runtime_error("listener failed");
    };
    RecordingListener l2(QStringLiteral("L2"), &m_log);
    NotificationCenter::Register(QStringLiteral("A"), &thrower);
    NotificationCenter::Register(QStringLiteral("B"), &l2);
    NotificationCenter::Send(QStringLiteral("A"), 1, QVariant());
    NotificationCenter::Send(QStringLiteral("B"), 2, QVariant());
    // B is still delivered after A's listener threw. The error is reported once through the sink,
    // with the exception type and its message on separate lines.
    QTRY_COMPARE(m_log, (QStringList { QStringLiteral("T:A:1"), QStringLiteral("L2:B:2") }));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().contains(QStringLiteral("std::runtime_error\nlistener failed")));
}

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "TestNotificationCenter.moc"
