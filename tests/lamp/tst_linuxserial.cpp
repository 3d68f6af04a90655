// The kernel serial driver library against a fake sysfs tree whose device
// nodes are pseudo-terminals: listing order and exact strings, exclusive open,
// the line settings the device sees, bytes both ways, time-outs and vanished
// devices.

#include "lamp/devices/LinuxSerialLibrary.h"
#include "tests/lamp/FakeSerialTree.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// Each test drives the library only through the FT_ calls a caller would use, plus a few of its
// Linux helpers, while FakeSerialTree plays the hardware: init builds a fresh tree in a new
// temporary directory and points the library at its sysfs and dev roots. cleanup first insists
// that no port is still open, then tears the tree down and restores the library's roots, so every
// test must close each handle it opened. The helper open fails the test when FT_OpenEx returns
// another status than the one expected. Device-side checks read line settings, bytes and pending
// counts through the tree's own end of each pseudo-terminal.
constexpr int kDeviceWaitLimit_ms = 2000;  // only bounds a failing test; nothing is timed

// One expected row of the listing: the bytes FT_ListDevices must copy for description and serial
// number at one index, compared as QByteArray so that spaces, tabs, newlines and non-ASCII bytes
// are checked exactly.
struct ListedDevice {
    QByteArray description;
    QByteArray serial;
};

// Every test reaches the library through this DeviceLibrary reference, the interface its callers
// use, rather than through internal functions.
const DeviceLibrary& Library()
{
    return LinuxSerialLibrary();
}

}  // namespace

// Each private slot is a QtTest case; init and cleanup run around every one, and a slot ending in
// _data feeds rows to the slot of the same name.
class LinuxSerialTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> directory;
    // Reset before directory in cleanup, so the fake tree is torn down while the directory holding
    // it still exists.
    std::unique_ptr<FakeSerialTree> tree;

    // expected defaults to FT_OK; on any other status the helper records a failure and returns
    // nullptr, but the caller carries on, which is why some tests still check the handle with
    // QVERIFY.
    FT_HANDLE open(const char* serial, FT_STATUS expected = FT_OK);

private slots:
    void init();
    void cleanup();

    void listsFtdiDevicesByTtyNumberWithExactStrings();
    void longProductFillsAtMostTheListBuffer();
    void indexBeyondTheCountIsNotFound();
    void listingByIndexFollowsDevicesChangedAfterTheCount_data();
    void listingByIndexFollowsDevicesChangedAfterTheCount();
    void noUsbSerialDriverMeansNoDevices();
    void opensOnlyAnExactNonEmptySerial_data();
    void opensOnlyAnExactNonEmptySerial();
    void portsOfOneChipHaveTheirOwnNames();
    void sharedSerialNumberOpensNothing();
    void nodeThisUserCannotOpenIsNotOffered_data();
    void nodeThisUserCannotOpenIsNotOffered();
    void nodeThatIsNoCharacterDeviceIsNotOffered_data();
    void nodeThatIsNoCharacterDeviceIsNotOffered();
    void openIsExclusive();
    void deviceSeesBaudRateAndEightNTwo_data();
    void deviceSeesBaudRateAndEightNTwo();
    void refusesSettingsItCannotMake_data();
    void refusesSettingsItCannotMake();
    void writtenBytesReachTheDeviceUnchanged();
    void readReturnsWhatArrivedAndCountsTheQueue();
    void readWithNothingArrivedReturnsNothing();
    void vanishedDeviceReportsIoErrors_data();
    void vanishedDeviceReportsIoErrors();
    void closedOrUnknownHandleIsInvalid();
};

void LinuxSerialTest::init()
{
    directory = std::make_unique<QTemporaryDir>();
    QVERIFY(directory->isValid());
    tree = std::make_unique<FakeSerialTree>(directory->path().toStdString());
    // Must follow the tree's construction: from here on the library reads devices only from this
    // tree's roots, not from the real system.
    SetLinuxSerialRoots(tree->sysfsRoot(), tree->devRoot());
}

void LinuxSerialTest::cleanup()
{
    // Checked before the tree goes away, so a test that left a handle open fails here rather than
    // leaking a port into the next test.
    QCOMPARE(LinuxSerialOpenPortCount(), std::size_t(0));
    tree.reset();
    directory.reset();
    // Undoes the redirection, including the one noUsbSerialDriverMeansNoDevices makes in mid-test,
    // so nothing points into the removed directory.
    ResetLinuxSerialRoots();
}

FT_HANDLE LinuxSerialTest::open(const char* serial, FT_STATUS expected)
{
    FT_HANDLE handle = nullptr;
    // const_cast only because FT_OpenEx takes a non-const char*; the serial is passed as the
    // by-serial-number argument.
    const FT_STATUS status = Library().FT_OpenEx(const_cast<char*>(serial), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != expected) {
        QTest::qFail(qPrintable(QString("FT_OpenEx(\"%1\") returned %2, expected %3").arg(serial).arg(status).arg(expected)),
                     __FILE__, __LINE__);
        return nullptr;
    }
    return handle;
}

void LinuxSerialTest::listsFtdiDevicesByTtyNumberWithExactStrings()
{
    // Made in a scrambled order; ttyUSB1 is another maker's chip.
    QVERIFY(tree->addDevice(10, "Ten", std::string("S10")));
    // Leading and trailing spaces and a tab must survive untouched in both strings.
    QVERIFY(tree->addDevice(2, "  Pavo-Trine \t", std::string(" FT 02 ")));
    // The 0x067b argument makes ttyUSB1 another maker's chip, so it must not appear in the
    // expected list at all.
    QVERIFY(tree->addDevice(1, "USB-Serial Controller", std::string("P1"), 0x067b));
    QVERIFY(tree->addDevice(0, "TTL232R", std::string("FTXYZ0")));
    // A device without a serial number is still listed, with an empty serial string.
    QVERIFY(tree->addDevice(3, "No serial", std::nullopt));
    QVERIFY(tree->addDevice(4, "Line\n", std::string("S4")));  // sysfs holds "Line\n\n"
    // Two UTF-8 bytes that must pass through as bytes, not be converted or dropped.
    QVERIFY(tree->addDevice(9, "L\xC3\xA4mpchen", std::string("S9")));

    // Order is by tty number read as a number: 0, 2, 3, 4, 9, 10; by name, ttyUSB10 would sort
    // before ttyUSB2. The "Line\n\n" in sysfs lists as "Line\n", so one trailing newline is
    // stripped and any other is kept.
    const QList<ListedDevice> expected = {
        {"TTL232R", "FTXYZ0"},      {"  Pavo-Trine \t", " FT 02 "}, {"No serial", ""},
        {"Line\n", "S4"},           {"L\xC3\xA4mpchen", "S9"},      {"Ten", "S10"},
    };
    const std::vector<LinuxSerialDevice> listed = ListLinuxSerialDevices();
    QCOMPARE(listed.size(), std::size_t(expected.size()));
    // The last entry being ttyUSB10, not ttyUSB9, confirms the numeric ordering.
    QCOMPARE(QString::fromStdString(listed.back().ttyName), QString("ttyUSB10"));

    uint32_t count = 0;
    // With FT_LIST_NUMBER_ONLY the first argument receives the count and no text buffer is used.
    QCOMPARE(Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, uint32_t(expected.size()));
    for (uint32_t i = 0; i < count; ++i) {
        // One byte beyond kListText_bytes so that even a full-length string still has room for a
        // terminator here.
        char text[kListText_bytes + 1];
        // With FT_LIST_BY_INDEX the index travels as the pointer value itself, not as a pointer to
        // an integer.
        void* index = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
        QCOMPARE(Library().FT_ListDevices(index, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
        QCOMPARE(QByteArray(text), expected[int(i)].description);
        QCOMPARE(Library().FT_ListDevices(index, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
        QCOMPARE(QByteArray(text), expected[int(i)].serial);
    }
}

void LinuxSerialTest::longProductFillsAtMostTheListBuffer()
{
    // 80 bytes, more than fit: the test expects exactly kListText_bytes of them to be copied.
    const std::string product(80, 'P');
    QVERIFY(tree->addDevice(0, product, std::string("S0")));
    unsigned char text[256];
    // 0xAA fills the buffer so that any byte written past the limit shows.
    std::memset(text, 0xAA, sizeof text);
    // A null index pointer is index 0.
    QCOMPARE(Library().FT_ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    // All kListText_bytes bytes are P, so a description this long carries no terminator inside the
    // buffer; a caller must bound its reads by kListText_bytes.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(text), kListText_bytes), QByteArray(kListText_bytes, 'P'));
    QCOMPARE(int(text[kListText_bytes]), 0xAA);
}

void LinuxSerialTest::indexBeyondTheCountIsNotFound()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("S0")));
    char text[kListText_bytes];
    // One device means only index 0 exists; index 1 is not found rather than clamped to the last
    // device.
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(1), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
             FT_DEVICE_NOT_FOUND);
    // -1 as an index becomes the largest pointer value, which must also be rejected and never wrap
    // round to a valid device.
    void* minusOne = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    QCOMPARE(Library().FT_ListDevices(minusOne, text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER),
             FT_DEVICE_NOT_FOUND);
}

// A pass counts the devices once and then lists them by index; a device that
// went away or was replaced after the count must not be reported as it was.
void LinuxSerialTest::listingByIndexFollowsDevicesChangedAfterTheCount_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("firstDescription");
    QTest::addColumn<uint32_t>("secondStatus");
    // Nothing changed: index 0 describes First and index 1 is still there.
    QTest::newRow("none") << "none" << QByteArray("First") << FT_OK;
    // After the unplug, index 0 already lists Second and index 1 is gone, so each call looks at
    // the devices as they are now.
    QTest::newRow("first unplugged") << "unplug" << QByteArray("Second") << FT_DEVICE_NOT_FOUND;
    // Same tty number, new device: the new description is reported, not the one seen at counting
    // time.
    QTest::newRow("first replaced under its name") << "replace" << QByteArray("Newcomer") << FT_OK;
    // Only the product text changes; the listing must read it afresh rather than reuse a
    // remembered description.
    QTest::newRow("first renamed in place") << "rename" << QByteArray("Renamed") << FT_OK;
}

void LinuxSerialTest::listingByIndexFollowsDevicesChangedAfterTheCount()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, firstDescription);
    QFETCH(uint32_t, secondStatus);
    QVERIFY(tree->addDevice(0, "First", std::string("S0")));
    QVERIFY(tree->addDevice(1, "Second", std::string("S1")));
    uint32_t count = 0;
    QCOMPARE(Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 2u);

    if (change == "unplug") {
        tree->unplug(0);
    } else if (change == "replace") {
        tree->unplug(0);
        QVERIFY(tree->addDevice(0, "Newcomer", std::string("N0")));
    } else if (change == "rename") {
        // The product file sits two directory levels above the tty's entry under
        // usb-serial/devices; rewriting it changes the description while the tty stays in place.
        const std::string product = tree->sysfsRoot() + "/bus/usb-serial/devices/ttyUSB0/../../product";
        QFile file(QString::fromStdString(product));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Written with a trailing newline as sysfs holds it; the expected "Renamed" shows that
        // newline is stripped on reading.
        file.write("Renamed\n");
    }

    char text[kListText_bytes];
    QCOMPARE(Library().FT_ListDevices(nullptr, text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    QCOMPARE(QByteArray(text), firstDescription);
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(1), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
             secondStatus);
}

void LinuxSerialTest::noUsbSerialDriverMeansNoDevices()
{
    // The sysfs root points at a directory that does not exist, while the dev root is unchanged.
    SetLinuxSerialRoots(directory->path().toStdString() + "/nothing-here", tree->devRoot());
    // Preset to 99 so the test sees the library write zero; a missing driver directory is no
    // devices and FT_OK, not an error.
    uint32_t count = 99;
    QCOMPARE(Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 0u);
}

void LinuxSerialTest::opensOnlyAnExactNonEmptySerial_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<uint32_t>("status");
    QTest::newRow("exact") << QByteArray("SIM0001") << FT_OK;
    // The serial is compared with its spaces exactly as sysfs holds them; no trimming is done,
    // which the "trimmed" row confirms.
    QTest::newRow("with the spaces sysfs holds") << QByteArray(" FT 02 ") << FT_OK;
    // Prefix, longer string and other case all fail: the match is whole and case-sensitive.
    QTest::newRow("prefix") << QByteArray("SIM000") << FT_DEVICE_NOT_FOUND;
    QTest::newRow("longer") << QByteArray("SIM00011") << FT_DEVICE_NOT_FOUND;
    QTest::newRow("other case") << QByteArray("sim0001") << FT_DEVICE_NOT_FOUND;
    QTest::newRow("trimmed") << QByteArray("FT 02") << FT_DEVICE_NOT_FOUND;
    // A device without serial number is attached, yet the empty serial opens nothing.
    QTest::newRow("empty") << QByteArray() << FT_DEVICE_NOT_FOUND;
    // P1 is present in sysfs, but on another maker's chip, so it cannot be opened by serial
    // number.
    QTest::newRow("another maker's chip") << QByteArray("P1") << FT_DEVICE_NOT_FOUND;
}

void LinuxSerialTest::opensOnlyAnExactNonEmptySerial()
{
    QFETCH(QByteArray, serial);
    QFETCH(uint32_t, status);
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    QVERIFY(tree->addDevice(1, "No serial", std::nullopt));
    QVERIFY(tree->addDevice(2, "Spaced", std::string(" FT 02 ")));
    QVERIFY(tree->addDevice(3, "USB-Serial Controller", std::string("P1"), 0x067b));

    const FT_HANDLE handle = open(serial.constData(), status);
    // Only a successful open is closed; anything left open would make cleanup fail.
    if (status == FT_OK)
        QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::portsOfOneChipHaveTheirOwnNames()
{
    // A two-port chip: one USB device, one description and serial number, two
    // ttys.  Named as the vendor library names them, each port opens its own node.
    QVERIFY(tree->addDevice(0, "Dual RS232", std::string("FT4ABC12")));
    // Makes ttyUSB1 the second port of the chip at ttyUSB0, as the listing that follows shows
    // (both are named after that one chip).
    QVERIFY(tree->addPort(1, 0));
    // A separate device whose serial number equals the name the library gives the chip's second
    // port, creating the clash tested at the end.
    QVERIFY(tree->addDevice(2, "Pavo-Trine", std::string("FT4ABC12B")));
    const std::vector<LinuxSerialDevice> listed = ListLinuxSerialDevices();
    QCOMPARE(listed.size(), std::size_t(3));
    // Ports get letters in tty order: the serial number takes A or B directly, the description
    // takes a space and the letter.
    QCOMPARE(QString::fromStdString(listed[0].serial), QString("FT4ABC12A"));
    QCOMPARE(QString::fromStdString(listed[0].description), QString("Dual RS232 A"));
    QCOMPARE(QString::fromStdString(listed[1].serial), QString("FT4ABC12B"));
    QCOMPARE(QString::fromStdString(listed[1].description), QString("Dual RS232 B"));

    uint32_t count = 0;
    QCOMPARE(Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    char text[kListText_bytes + 1];
    // Listing by index reports the port's name too, not the chip's bare serial number.
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(1)), text,
                                      FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("FT4ABC12B"));
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(1)), text,
                                      FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("Dual RS232 B"));

    const FT_HANDLE first = open("FT4ABC12A");
    QVERIFY(first);
    uint32_t written = 0;
    char byte = 'a';
    QCOMPARE(Library().FT_Write(first, &byte, 1, &written), FT_OK);
    // The byte written through port A arrives on ttyUSB0's device end, not on the other port.
    QCOMPARE(tree->readFromDevice(0, 1, 2000), std::string("a"));
    QCOMPARE(Library().FT_Close(first), FT_OK);
    // By description too, the port's name opens the port.
    FT_HANDLE second = nullptr;
    QCOMPARE(Library().FT_OpenEx(const_cast<char*>("Dual RS232 B"), FT_OPEN_BY_DESCRIPTION, &second), FT_OK);
    QCOMPARE(Library().FT_Write(second, &byte, 1, &written), FT_OK);
    // Opening by "Dual RS232 B" reaches ttyUSB1, the second port.
    QCOMPARE(tree->readFromDevice(1, 1, 2000), std::string("a"));
    QCOMPARE(Library().FT_Close(second), FT_OK);
    // The chip's bare names name no port; the second port's serial number is
    // carried by another device as well, so it opens nothing.
    open("FT4ABC12", FT_DEVICE_NOT_FOUND);
    FT_HANDLE none = nullptr;
    QCOMPARE(Library().FT_OpenEx(const_cast<char*>("Dual RS232"), FT_OPEN_BY_DESCRIPTION, &none),
             FT_DEVICE_NOT_FOUND);
    // Two devices answer to this name, so the status is FT_DEVICE_NOT_OPENED, not
    // FT_DEVICE_NOT_FOUND as for a name that matches nothing.
    open("FT4ABC12B", FT_DEVICE_NOT_OPENED);
}

void LinuxSerialTest::sharedSerialNumberOpensNothing()
{
    // Clone chips with one serial number: whichever node an open took might
    // not be the device the caller means.
    QVERIFY(tree->addDevice(0, "FT232R USB UART", std::string("A50285BI")));
    QVERIFY(tree->addDevice(1, "Pavo-Trine", std::string("A50285BI")));
    // Two matches give FT_DEVICE_NOT_OPENED, the same refusal as for the port name carried twice
    // above.
    open("A50285BI", FT_DEVICE_NOT_OPENED);
    // A uniquely named device still opens, so the refusal is tied to the shared serial number and
    // not to the library's state.
    QVERIFY(tree->addDevice(2, "Pavo-Trine", std::string("L2")));
    const FT_HANDLE handle = open("L2");
    QVERIFY(handle);
    QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::nodeThisUserCannotOpenIsNotOffered_data()
{
    QTest::addColumn<QString>("obstacle");
    // The device node itself is deleted; sysfs still describes the device.
    QTest::newRow("node missing") << "missing";
    // The node exists but its mode keeps the test's user out.
    QTest::newRow("node for its owner only") << "mode";
}

void LinuxSerialTest::nodeThisUserCannotOpenIsNotOffered()
{
    QFETCH(QString, obstacle);
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    QVERIFY(tree->addDevice(1, "TTL232R", std::string("FT42")));
    bool asNobody = false;
    if (obstacle == "missing") {
        // Removes only the node under the dev root; the device's sysfs entries stay, so it is
        // still counted.
        QVERIFY(::unlink((tree->devRoot() + "/ttyUSB0").c_str()) == 0);
    } else {
        // 0600 on ttyUSB0 and 0666 on ttyUSB1 leave only ttyUSB1 open to other users.
        QVERIFY(::chmod(tree->slavePath(0).c_str(), 0600) == 0);
        QVERIFY(::chmod(tree->slavePath(1).c_str(), 0666) == 0);
        // Root may open any node: the check runs as nobody, who may not.
        if (::geteuid() == 0) {
            ::chmod(directory->path().toLocal8Bit().constData(), 0755);
            QVERIFY(::seteuid(65534) == 0);
            asNobody = true;
        } else {
            // Not running as root, the owner is the one checked, so mode 0000 keeps even the owner
            // out.
            QVERIFY(::chmod(tree->slavePath(0).c_str(), 0000) == 0);
        }
    }
    uint32_t count = 0;
    // Every library call is made before the identity is restored and before any QCOMPARE, because
    // a failing comparison returns from the test and would leave the process running as the lesser
    // user.
    const FT_STATUS countStatus = Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    // Preset so the test can see that a failed listing writes nothing into the buffer.
    char text[kListText_bytes + 1] = "unchanged";
    const FT_STATUS lampDescription = Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(0)), text,
                                                               FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    const QByteArray afterDescription(text);
    char serial[kListText_bytes + 1] = "unchanged";
    const FT_STATUS lampSerial = Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(0)), serial,
                                                          FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    FT_HANDLE handle = nullptr;
    const FT_STATUS lampOpen = Library().FT_OpenEx(const_cast<char*>("SIM0001"), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    // Reuses text: index 1, whose node is open to this user, must still list normally.
    const FT_STATUS cable = Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(1)), text,
                                                     FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    // Restored before any check; the result of seteuid is verified so later tests do not run under
    // the wrong identity.
    if (asNobody)
        QVERIFY(::seteuid(0) == 0);
    QCOMPARE(countStatus, FT_OK);
    QCOMPARE(count, uint32_t(2));
    // Counted, but never offered: its description cannot be read through the
    // library, and it does not open.  Its serial number can, from sysfs, so
    // that a device sharing it with the lamp is seen.
    QCOMPARE(lampDescription, FT_DEVICE_NOT_OPENED);
    QCOMPARE(afterDescription, QByteArray("unchanged"));
    QCOMPARE(lampSerial, FT_OK);
    QCOMPARE(QByteArray(serial), QByteArray("SIM0001"));
    QCOMPARE(lampOpen, FT_DEVICE_NOT_OPENED);
    QCOMPARE(cable, FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("TTL232R"));
}

// Only a character device can be a serial line.  Whatever else stands at the
// node is listed and its serial number read from sysfs, but its description
// reads fail and nothing opens it, so that it is never taken for the lamp; and
// none of it is written to.
void LinuxSerialTest::nodeThatIsNoCharacterDeviceIsNotOffered_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("regular file") << "file";
    QTest::newRow("directory") << "directory";
    QTest::newRow("socket") << "socket";
    QTest::newRow("link to a fifo") << "link to fifo";
    QTest::newRow("dangling link") << "dangling link";
}

void LinuxSerialTest::nodeThatIsNoCharacterDeviceIsNotOffered()
{
    QFETCH(QString, kind);
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    QVERIFY(tree->addDevice(1, "TTL232R", std::string("FT42")));
    // The same name the library looks up under the dev root for ttyUSB0.
    const std::string node = tree->devRoot() + "/ttyUSB0";
    const std::string elsewhere = directory->path().toStdString() + "/elsewhere";
    // The pseudo-terminal node is removed so something of the row's kind can take its place.
    QVERIFY(::unlink(node.c_str()) == 0);
    int socketFd = -1;
    if (kind == "fifo") {
        QVERIFY(::mkfifo(node.c_str(), 0666) == 0);
    } else if (kind == "file") {
        QFile file(QString::fromStdString(node));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Readable and writable by everyone, so only its kind, not its mode, can keep the library
        // out.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                    QFileDevice::WriteOther));
    } else if (kind == "directory") {
        QVERIFY(::mkdir(node.c_str(), 0777) == 0);
    } else if (kind == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminator must fit in sun_path, or bind could not name the node.
        QVERIFY(node.size() < sizeof address.sun_path);
        std::strcpy(address.sun_path, node.c_str());
        // Binding creates the socket file at the node's path; the descriptor is kept until the end
        // of the test.
        QVERIFY(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    } else if (kind == "link to fifo") {
        QVERIFY(::mkfifo(elsewhere.c_str(), 0666) == 0);
        // The node becomes a link to a fifo that lies outside the dev root.
        QVERIFY(::symlink(elsewhere.c_str(), node.c_str()) == 0);
    } else {
        // A link to a path where nothing was created, so following it fails.
        QVERIFY(::symlink(elsewhere.c_str(), node.c_str()) == 0);
    }

    // Whatever reaches a fifo stays there for a reader that holds it open.
    const int reader = kind.contains("fifo")
                           ? ::open(kind == "fifo" ? node.c_str() : elsewhere.c_str(), O_RDONLY | O_NONBLOCK)
                           : -1;
    QVERIFY(!kind.contains("fifo") || reader >= 0);

    uint32_t count = 0;
    QCOMPARE(Library().FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, uint32_t(2));
    char text[kListText_bytes + 1] = "unchanged";
    // The description read fails as if the device could not be opened, and leaves the buffer as it
    // was.
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(0)), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
             FT_DEVICE_NOT_OPENED);
    QCOMPARE(QByteArray(text), QByteArray("unchanged"));
    // The serial number comes from sysfs, so it is still read, whatever stands at the node.
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(0)), text, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("SIM0001"));
    QCOMPARE(Library().FT_ListDevices(reinterpret_cast<void*>(uintptr_t(1)), text, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), FT_OK);
    QCOMPARE(QByteArray(text), QByteArray("TTL232R"));

    open("SIM0001", FT_DEVICE_NOT_OPENED);
    FT_HANDLE handle = nullptr;
    QCOMPARE(Library().FT_OpenEx(const_cast<char*>("Pavo-Trine"), FT_OPEN_BY_DESCRIPTION, &handle),
             FT_DEVICE_NOT_OPENED);
    // What a user is told about the node: it is there, but no device.
    const LinuxSerialAccess expected = kind == "dangling link" ? LinuxSerialAccess::Missing
                                                               : LinuxSerialAccess::OtherError;
    QCOMPARE(int(ProbeLinuxSerialAccess("ttyUSB0").access), int(expected));
    // Both access checks must give the same answer for the same node.
    QCOMPARE(int(CheckLinuxSerialPermission("ttyUSB0").access), int(expected));

    // Nothing was written there.
    if (kind == "file")
        QCOMPARE(QFileInfo(QString::fromStdString(node)).size(), qint64(0));
    if (reader >= 0) {
        char byte;
        // With no writer ever attached, the non-blocking read returns 0 or -1; had the library
        // written a byte, this read would return 1.
        QVERIFY(::read(reader, &byte, 1) <= 0);
        ::close(reader);
    }
    // Closed only at the end, so the socket file stood at the node throughout every library call
    // above.
    if (socketFd >= 0)
        ::close(socketFd);
}

void LinuxSerialTest::openIsExclusive()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE first = open("SIM0001");
    // A second open of the same port by this process is refused while the first handle is open.
    open("SIM0001", FT_DEVICE_NOT_OPENED);
    // Only the first open counts as an open port; the refused one left nothing behind.
    QCOMPARE(LinuxSerialOpenPortCount(), std::size_t(1));
    QCOMPARE(Library().FT_Close(first), FT_OK);

    // Someone else holding the port keeps us out too, root or not.
    const int outsider = ::open(tree->slavePath(0).c_str(), O_RDWR | O_NOCTTY);
    QVERIFY(outsider >= 0);
    // The lock is granted, so the library held none on the port after its close.
    QCOMPARE(::flock(outsider, LOCK_EX | LOCK_NB), 0);
    // While another open file holds an exclusive lock, the library refuses with
    // FT_DEVICE_NOT_OPENED and does not wait.
    open("SIM0001", FT_DEVICE_NOT_OPENED);
    ::close(outsider);

    // Closing the outsider drops its lock, and the port opens again.
    const FT_HANDLE again = open("SIM0001");
    QVERIFY(again != nullptr);
    QCOMPARE(Library().FT_Close(again), FT_OK);
}

void LinuxSerialTest::deviceSeesBaudRateAndEightNTwo_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<uint32_t>("speed");
    // Each row pairs the rate asked of FT_SetBaudRate with the termios speed constant the device
    // must see.
    QTest::newRow("binary lamp") << 9600u << uint32_t(B9600);
    QTest::newRow("text lamp") << 115200u << uint32_t(B115200);
}

void LinuxSerialTest::deviceSeesBaudRateAndEightNTwo()
{
    QFETCH(uint32_t, baud);
    QFETCH(uint32_t, speed);
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE handle = open("SIM0001");

    // Opened raw at one stop bit, so that the two stop bits come from the call.
    termios line = tree->lineSettings(0);
    QVERIFY(!(line.c_cflag & CSTOPB));
    QVERIFY(!(line.c_lflag & (ICANON | ECHO | ISIG)));
    QVERIFY(!(line.c_oflag & OPOST));
    QVERIFY(!(line.c_iflag & (ICRNL | IXON | ISTRIP)));

    QCOMPARE(Library().FT_SetBaudRate(handle, baud), FT_OK);
    QCOMPARE(Library().FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE), FT_OK);

    // Both ends of the pseudo-terminal are checked, the tree's device end and the node's end, for
    // the same rate and framing.
    for (const bool deviceEnd : {true, false}) {
        line = deviceEnd ? tree->lineSettings(0) : tree->slaveLineSettings(0);
        // Output and input speeds must both equal the one rate given.
        QCOMPARE(uint32_t(cfgetospeed(&line)), speed);
        QCOMPARE(uint32_t(cfgetispeed(&line)), speed);
        QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(line.c_cflag & CSTOPB);
        QVERIFY(!(line.c_cflag & PARENB));
    }
    QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::refusesSettingsItCannotMake_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<int>("wordLength");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    // One bad value per row: the baud rate here, and 8 data bits, stop code 2 and parity code 0
    // are accepted elsewhere.
    QTest::newRow("odd baud rate") << 12345u << 8 << 2 << 0;
    QTest::newRow("nine data bits") << 9600u << 9 << 2 << 0;
    // The word length is fine; only the stop bit code 1 is the value under test.
    QTest::newRow("stop bit code 1") << 9600u << 8 << 1 << 0;
    QTest::newRow("parity code 3") << 9600u << 8 << 2 << 3;
}

void LinuxSerialTest::refusesSettingsItCannotMake()
{
    QFETCH(uint32_t, baud);
    QFETCH(int, wordLength);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE handle = open("SIM0001");
    // Both calls are made in every row, and their statuses are kept for checking after the close.
    const FT_STATUS baudStatus = Library().FT_SetBaudRate(handle, baud);
    const FT_STATUS characteristicsStatus = Library().FT_SetDataCharacteristics(
        handle, uint8_t(wordLength), uint8_t(stopBits), uint8_t(parity));
    // Closed before comparing, because a failing QCOMPARE returns at once and cleanup would then
    // also find a port left open.
    QCOMPARE(Library().FT_Close(handle), FT_OK);
    // The row with baud 9600 has its bad value in the characteristics; for example "odd baud rate"
    // has baud 12345, so baudStatus is the one that must be FT_INVALID_PARAMETER.
    QCOMPARE(baud == 9600u ? characteristicsStatus : baudStatus, FT_INVALID_PARAMETER);
}

void LinuxSerialTest::writtenBytesReachTheDeviceUnchanged()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE handle = open("SIM0001");
    // Raw line: no CR/LF translation, zero and 0xFF bytes pass.
    unsigned char bytes[] = {0xFF, 0x45, 0x00, '\r', '\n', 0x11, 0x13};
    uint32_t written = 0;
    QCOMPARE(Library().FT_Write(handle, bytes, sizeof bytes, &written), FT_OK);
    // All 7 bytes are reported written in one call.
    QCOMPARE(written, uint32_t(sizeof bytes));
    // readFromDevice waits for up to kDeviceWaitLimit_ms for the 7 bytes; they must arrive in the
    // same order with nothing added or changed.
    QCOMPARE(QByteArray::fromStdString(tree->readFromDevice(0, sizeof bytes, kDeviceWaitLimit_ms)),
             QByteArray(reinterpret_cast<char*>(bytes), sizeof bytes));
    QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::readReturnsWhatArrivedAndCountsTheQueue()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    // Sent before the open, to test that the open discards it.
    QVERIFY(tree->sendFromDevice(0, "stale"));
    // Waiting until the 5 bytes are pending means they were really queued before the open.
    QVERIFY(tree->waitUntilPending(0, 5, kDeviceWaitLimit_ms));
    const FT_HANDLE handle = open("SIM0001");
    // Short read and write time-outs, so reads that find less than asked return quickly.
    QCOMPARE(Library().FT_SetTimeouts(handle, 10, 10), FT_OK);

    uint32_t queued = 99;
    // Bytes from before the open are gone.
    QCOMPARE(Library().FT_GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(queued, 0u);

    QVERIFY(tree->sendFromDevice(0, "OK\r\n"));
    // Waiting for all 4 bytes makes the queue count below certain rather than a race.
    QVERIFY(tree->waitUntilPending(0, 4, kDeviceWaitLimit_ms));
    QCOMPARE(Library().FT_GetQueueStatus(handle, &queued), FT_OK);
    QCOMPARE(queued, 4u);

    char buffer[20];
    uint32_t read = 0;
    // 20 bytes are asked for but only 4 have arrived; after the time-out the read returns those 4
    // with FT_OK.
    QCOMPARE(Library().FT_Read(handle, buffer, sizeof buffer, &read), FT_OK);
    QCOMPARE(QByteArray(buffer, int(read)), QByteArray("OK\r\n"));

    // Once the asked-for count is there the read returns it, leaving the rest.
    QCOMPARE(Library().FT_SetTimeouts(handle, 60000, 100), FT_OK);
    QVERIFY(tree->sendFromDevice(0, "V1.0\r\nmore"));
    // 10 bytes were sent and 6 asked for, so "V1.0\r\n" comes back and 4 bytes, "more", stay
    // queued.
    QCOMPARE(Library().FT_Read(handle, buffer, 6, &read), FT_OK);
    QCOMPARE(QByteArray(buffer, int(read)), QByteArray("V1.0\r\n"));
    // The 4 left over are still pending, so the next read of 4 finds all of them.
    QVERIFY(tree->waitUntilPending(0, 4, kDeviceWaitLimit_ms));
    QCOMPARE(Library().FT_Read(handle, buffer, 4, &read), FT_OK);
    QCOMPARE(QByteArray(buffer, int(read)), QByteArray("more"));
    QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::readWithNothingArrivedReturnsNothing()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE handle = open("SIM0001");
    QCOMPARE(Library().FT_SetTimeouts(handle, 10, 10), FT_OK);
    char buffer[20];
    // Preset to 99 so the test sees the library set the count to 0; no data within the time-out is
    // FT_OK, not an error.
    uint32_t read = 99;
    QCOMPARE(Library().FT_Read(handle, buffer, sizeof buffer, &read), FT_OK);
    QCOMPARE(read, 0u);
    QCOMPARE(Library().FT_Close(handle), FT_OK);
}

void LinuxSerialTest::vanishedDeviceReportsIoErrors_data()
{
    QTest::addColumn<QString>("function");
    for (const char* function : {"FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetTimeouts",
                                 "FT_GetQueueStatus", "FT_Write", "FT_Read"})
        QTest::newRow(function) << function;
}

void LinuxSerialTest::vanishedDeviceReportsIoErrors()
{
    QFETCH(QString, function);
    // A second device stays attached, so the count after the unplug shows that only the vanished
    // one is gone.
    QVERIFY(tree->addDevice(0, "Other", std::string("A1")));
    QVERIFY(tree->addDevice(1, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE handle = open("SIM0001");
    // The device vanishes while its handle is still open.
    tree->unplug(1);

    // Nine bytes of text for the write row; the read row uses the buffer as its destination.
    char buffer[20] = "C000000\r\n";
    uint32_t count = 0;
    FT_STATUS status = FT_OK;
    if (function == "FT_SetBaudRate")
        status = Library().FT_SetBaudRate(handle, 115200);
    else if (function == "FT_SetDataCharacteristics")
        status = Library().FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE);
    else if (function == "FT_SetTimeouts")
        status = Library().FT_SetTimeouts(handle, 100, 100);
    else if (function == "FT_GetQueueStatus")
        status = Library().FT_GetQueueStatus(handle, &count);
    else if (function == "FT_Write")
        status = Library().FT_Write(handle, buffer, 9, &count);
    else
        status = Library().FT_Read(handle, buffer, sizeof buffer, &count);
    QCOMPARE(status, FT_IO_ERROR);
    // No call may report a byte moved or queued on a vanished device.
    QCOMPARE(count, 0u);

    // Closing a vanished device's handle still succeeds, which also leaves cleanup's open-port
    // count at 0.
    QCOMPARE(Library().FT_Close(handle), FT_OK);
    uint32_t devices = 0;
    QCOMPARE(Library().FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(devices, 1u);
    // The unplugged device's serial number no longer opens anything.
    open("SIM0001", FT_DEVICE_NOT_FOUND);
}

void LinuxSerialTest::closedOrUnknownHandleIsInvalid()
{
    QVERIFY(tree->addDevice(0, "Pavo-Trine", std::string("SIM0001")));
    const FT_HANDLE closed = open("SIM0001");
    QCOMPARE(Library().FT_Close(closed), FT_OK);

    char buffer[20] = {};
    uint32_t count = 0;
    // A handle already closed, a null one, and a pointer to a stack buffer the library never
    // handed out: each must be refused.
    for (const FT_HANDLE handle : {closed, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(buffer)}) {
        // A second close of the same handle is FT_INVALID_HANDLE, not FT_OK.
        QCOMPARE(Library().FT_Close(handle), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_SetBaudRate(handle, 9600), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_SetDataCharacteristics(handle, 8, 2, 0), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_SetTimeouts(handle, 100, 100), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_GetQueueStatus(handle, &count), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_Write(handle, buffer, 2, &count), FT_INVALID_HANDLE);
        QCOMPARE(Library().FT_Read(handle, buffer, 2, &count), FT_INVALID_HANDLE);
    }
}

// Runs the tests with a core application only; none of them needs a GUI.
QTEST_GUILESS_MAIN(LinuxSerialTest)
#include "tst_linuxserial.moc"
