// What a Windows screen reader is given of the window's announcements: each
// announcement reaches UI Automation as a notification of the main window,
// raised by Qt's Windows platform.  Under wine, whose UI Automation core has
// no notifications, a recording stand-in for uiautomationcore.dll
// (tests/windows/uia_recorder.c) takes Qt's calls; it is loaded by its full
// path before Qt looks the library up by name.

#include "TestSupport.h"

#include "app/Accessibility.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <windows.h>

namespace {

// UI Automation's notification kinds and processings, as Windows numbers them.
constexpr int kNotificationKindOther = 4;
constexpr int kNotificationProcessingAll = 2;
// The object id with which a UI Automation client asks a window for its root.
constexpr LPARAM kUiaRootObjectId = -25;

struct Notification
{
    int kind;
    int processing;
    QString text;
    QString source;
};

using CountFunction = int (*)();
using ReadFunction = int (*)(int, int*, int*, const wchar_t**, const wchar_t**);

HMODULE Recorder()
{
    static HMODULE recorder = nullptr;
    if (!recorder) {
        const QString path =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/uia-recorder/uiautomationcore.dll");
        recorder = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.utf16()));
    }
    return recorder;
}

QList<Notification> Recorded()
{
    // Through void*: a FARPROC's type says nothing of the function's own.
    auto count = reinterpret_cast<CountFunction>(
        reinterpret_cast<void*>(GetProcAddress(Recorder(), "RecordedNotificationCount")));
    auto read =
        reinterpret_cast<ReadFunction>(reinterpret_cast<void*>(GetProcAddress(Recorder(), "RecordedNotification")));
    QList<Notification> notifications;
    for (int i = 0; count && read && i < count(); ++i) {
        Notification n{};
        const wchar_t* text = nullptr;
        const wchar_t* source = nullptr;
        if (read(i, &n.kind, &n.processing, &text, &source)) {
            n.text = QString::fromWCharArray(text);
            n.source = QString::fromWCharArray(source);
            notifications.append(n);
        }
    }
    return notifications;
}

}  // namespace

class tst_UiAutomation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(Recorder(), "the recording uiautomationcore.dll beside the test");
        // Qt binds UI Automation by the library's name: it must get the recorder.
        QCOMPARE(GetModuleHandleW(L"uiautomationcore"), Recorder());
    }

    void announcementsAreNotificationsOfTheWindow()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        // Qt's Windows platform starts its UI Automation once a client asks a
        // window for its elements, as a screen reader does.
        SendMessageW(reinterpret_cast<HWND>(form.winId()), WM_GETOBJECT, 0, kUiaRootObjectId);
        const qsizetype before = Recorded().size();
        const qsizetype heardBefore = Announcements().size();

        ChooseComplaint(form, 0);
        Start(form);
        form.Shape3MouseDown(form.Shape3, Qt::LeftButton, {}, 0, 0);
        form.DetectLamp();

        const QList<Notification> given = Recorded().mid(before);
        const QStringList heard = Announcements().mid(heardBefore);
        QVERIFY(heard.contains(QStringLiteral("Restdauer 9:00")));
        QCOMPARE(given.size(), heard.size());
        for (qsizetype i = 0; i < given.size(); ++i) {
            QCOMPARE(given[i].text, heard[i]);
            QCOMPARE(given[i].kind, kNotificationKindOther);
            // Every one spoken, in turn, none cut short by the next.
            QCOMPARE(given[i].processing, kNotificationProcessingAll);
            QCOMPARE(given[i].source, form.windowTitle());
        }
    }
};

QUORVEL_TEST_MAIN(tst_UiAutomation)
#include "tst_uiautomation.moc"
