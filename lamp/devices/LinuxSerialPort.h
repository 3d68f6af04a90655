#pragma once
/// @file
/// The kernel serial driver's terminal handling: opening and locking a ttyUSB
/// node, its line settings, and reads and writes with time-outs.  Linux only;
/// used by LinuxSerialLibrary.cpp, which keeps the open ports behind handles.
/// Each function answers with the vendor contract's status.

#include "lamp/D2XXContract.h"
#include "lamp/DeviceFunctions.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace linux_serial {

/// One open device node.
struct Port {
    int fd = -1;
    dev_t device = 0;  ///< the node's device number
    uint32_t readTimeout_ms = kOpenDefaultTimeout_ms;
    uint32_t writeTimeout_ms = kOpenDefaultTimeout_ms;
};

/// Opens a device node as every open of the library does: for reading and
/// writing, never as the controlling terminal, without waiting for carrier.
/// @return the descriptor, or -1 with errno set
int OpenNode(const std::string& path);

/// Takes the exclusive lock an open of the library holds.  TIOCEXCL keeps out
/// other users but not root; the lock holds for everyone who asks for it,
/// including a second open of ours.
bool LockNode(int fd);

/// Whether this user may read and write the node at @p path, by its mode alone
/// (the effective ids, as an open would be judged); sets errno when not.
bool MayReadAndWrite(const std::string& path);

/// Whether @p path (links followed) is a character device: only such a node
/// can be a serial line.  A FIFO, a regular file, a directory or a socket in
/// its place is no device, whatever it would accept.  Sets errno (ENOTTY when
/// the node is there but of another kind) when not.
bool IsCharacterDevice(const std::string& path);

/// Opens the node at @p path, which must be a character device, exclusively
/// and starts its line raw at 9600 baud,
/// 8 data bits, 1 stop bit, no parity, DTR and RTS cleared, the input flushed,
/// with kOpenDefaultTimeout_ms time-outs.  @p inUse tells whether a device
/// number is already open through the library.
/// @return FT_OK with @p port filled, or FT_DEVICE_NOT_OPENED
FT_STATUS OpenPort(const std::string& path, const std::function<bool(dev_t)>& inUse, Port& port);

/// Releases the node (and its exclusive flag).
void ClosePort(Port& port);

FT_STATUS SetPortBaudRate(Port& port, uint32_t baud_bd);
FT_STATUS SetPortDataCharacteristics(Port& port, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
FT_STATUS SetPortTimeouts(Port& port, uint32_t read_ms, uint32_t write_ms);
FT_STATUS PortQueueStatus(Port& port, uint32_t* queued);
/// Returns once all @p count bytes are written or the write time-out has passed.
FT_STATUS WritePort(Port& port, void* buffer, uint32_t count, uint32_t* written);
/// Returns once @p count bytes have arrived or the read time-out has passed.
FT_STATUS ReadPort(Port& port, void* buffer, uint32_t count, uint32_t* read);

}  // namespace linux_serial
