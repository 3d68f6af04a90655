#pragma once
/// @file
/// A fake sysfs and /dev for the kernel serial driver library, with a
/// pseudo-terminal behind every device node: the test plays the device on the
/// master side.  Plain C++, usable from any test (link quorvel_fake_serial_tree).
///
/// @code
///   FakeSerialTree tree(temporaryDir.path().toStdString());
///   tree.addDevice(0, "Pavo-Trine", "SIM0001");
///   SetLinuxSerialRoots(tree.sysfsRoot(), tree.devRoot());
///   UseDeviceLibrary(LinuxSerialLibrary());
///   ... the program writes ...
///   auto line = tree.readFromDevice(0, 9, 2000);      // what reached the "lamp"
///   termios settings = tree.lineSettings(0);           // baud, stop bits in force
///   tree.sendFromDevice(0, "OK\r\n");
/// @endcode
///
/// The tree is laid out as the kernel lays it out for an FTDI chip:
/// `sys/bus/usb-serial/devices/ttyUSBn` links to
/// `sys/devices/pci0000:00/0000:00:14.0/usb1/1-k/1-k:1.0/ttyUSBn`, and the USB
/// device directory `1-k` holds idVendor, idProduct, manufacturer, product and
/// serial, each text followed by one newline.  `dev/ttyUSBn` links to the
/// pseudo-terminal's slave.

#include <termios.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class FakeSerialTree {
public:
    /// Builds an empty tree below @p root (an existing, writable directory).
    explicit FakeSerialTree(std::string root);
    /// Closes every pseudo-terminal; the files stay for the caller's temporary directory to remove.
    ~FakeSerialTree();
    FakeSerialTree(const FakeSerialTree&) = delete;
    FakeSerialTree& operator=(const FakeSerialTree&) = delete;

    /// `<root>/sys` for SetLinuxSerialRoots().
    std::string sysfsRoot() const { return root_ + "/sys"; }
    /// `<root>/dev` for SetLinuxSerialRoots().
    std::string devRoot() const { return root_ + "/dev"; }

    /// Plugs in a USB-serial device as ttyUSB<ttyNumber> with a pseudo-terminal
    /// behind it.  @p serial nullopt leaves out the serial file.  Returns false
    /// (and adds nothing) when a file or the pseudo-terminal cannot be made.
    bool addDevice(int ttyNumber, const std::string& product, const std::optional<std::string>& serial,
                   uint16_t vendorId = 0x0403);
    /// Plugs in a further port of the chip behind ttyUSB<firstPortTty> as
    /// ttyUSB<ttyNumber>: the next USB interface of the same USB device, which
    /// now counts its interfaces in bNumInterfaces.
    bool addPort(int ttyNumber, int firstPortTty);
    /// Adds only a sysfs entry, with no device node behind it: the usb-serial
    /// entry @p entryName (any file name, not only ttyUSBn) and its USB device
    /// directory, whose idVendor, product and serial files hold exactly the
    /// bytes given (no newline appended; nullopt leaves the file out).  For
    /// tests of the listing with contents that a kernel would not give.
    /// Returns false when a file cannot be made.
    bool addSysfsEntry(const std::string& entryName, const std::optional<std::string>& vendorText,
                       const std::optional<std::string>& product, const std::optional<std::string>& serial);
    /// Unplugs the device: its sysfs entry and node go, and its pseudo-terminal
    /// is hung up, as when the kernel sees a USB device leave.
    void unplug(int ttyNumber);

    /// The master side of the device's pseudo-terminal, or -1.
    int master(int ttyNumber) const;
    /// The path of the device's pseudo-terminal slave.
    std::string slavePath(int ttyNumber) const;
    /// The line settings in force, as the device's end sees them (tcgetattr on
    /// the master shows the slave's).
    termios lineSettings(int ttyNumber) const;
    /// The same, asked of the slave, the program's end.
    termios slaveLineSettings(int ttyNumber) const;
    /// Reads up to @p count bytes that the program wrote, waiting at most
    /// @p limit_ms for them all.
    std::string readFromDevice(int ttyNumber, std::size_t count, int limit_ms);
    /// Sends @p bytes to the program; returns whether all were written.
    bool sendFromDevice(int ttyNumber, const std::string& bytes);
    /// Waits at most @p limit_ms until at least @p count sent bytes are waiting
    /// on the program's side (they cross the pseudo-terminal asynchronously).
    bool waitUntilPending(int ttyNumber, std::size_t count, int limit_ms) const;

private:
    /// Makes the usb-serial entry and its USB device directory; returns the
    /// latter, empty on failure.
    std::string makeSysfsEntry(const std::string& entryName, const std::optional<std::string>& vendorText,
                               const std::optional<std::string>& product, const std::optional<std::string>& serial);

    struct Port {
        int master = -1;
        int slaveHolder = -1;
        std::string slavePath;
        std::string usbDirectory;
        int interfaces = 0;  ///< the first port of a chip: how many ports it has
    };

    /// Puts a pseudo-terminal behind `dev/ttyUSB<ttyNumber>` and keeps @p port.
    bool attachNode(int ttyNumber, Port port);

    std::string root_;
    std::map<int, Port> ports_;
    int nextUsbPort_ = 1;
};
