// A key held down on a real X server, typed by xdotool on the private server
// that tests/run-under-xvfb starts: the X server sends its repeats as presses
// alone, and a list reacts once, at the key's release.

#include "TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>
// The XKB header names a structure member "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

namespace {

void Xdotool(const QStringList& arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

/// Counts the presses of one key that reach a widget.
class PressCounter : public QObject
{
public:
    PressCounter(QObject* target, int key) : m_key(key) { target->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == m_key)
            ++presses;
        return false;
    }

private:
    int m_key;
};

}  // namespace

class tst_KeyRepeat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "runs on an X server (tests/run-under-xvfb)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
        // Repeats after 100 ms, 50 a second: many repeats in little time.
        QCOMPARE(QProcess::execute(QStringLiteral("xset"), {"r", "rate", "100", "50"}), 0);
    }

    void theServerSendsRepeatsAsPresses()
    {
        // A request that changes nothing answers the flags in force.
        auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
            connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0), nullptr);
        QVERIFY(flags);
        const uint32_t value = flags->value;
        std::free(flags);
        QVERIFY(value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
    }

    void aHeldArrowKeyIsOneKeyStroke()
    {
        FreshProgram program;
        TForm1& form = program.form();
        ShowAndConfirmNotice(form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.lbh->setFocus();
        PressCounter down(form.lbh, Qt::Key_Down);
        std::vector<int> released;
        const KeyUpEvent react = form.lbh->OnKeyUp;
        form.lbh->OnKeyUp = [&](QObject* sender, int& key, Qt::KeyboardModifiers shift) {
            released.push_back(key);
            react(sender, key, shift);
        };
        program.lampCalls.clear();

        Xdotool({"keydown", "Down"});
        QTRY_VERIFY_WITH_TIMEOUT(down.presses >= 100, 30000);
        QCOMPARE(released, std::vector<int>{});
        Xdotool({"keyup", "Down"});
        // The X server delivers in order: once Shift's release is here, every
        // event of Down is too.
        Xdotool({"key", "Shift_L"});
        QTRY_VERIFY_WITH_TIMEOUT(!released.empty() && released.back() == Qt::Key_Shift, 30000);
        QCOMPARE(released, (std::vector<int>{Qt::Key_Down, Qt::Key_Shift}));
        QCOMPARE(program.lampCalls, (std::vector<int>{11, 11}));
        QCOMPARE(form.lbh->ItemIndex(), form.lbh->count() - 1);
    }
};

QUORVEL_TEST_MAIN(tst_KeyRepeat)
#include "tst_keyrepeat.moc"
