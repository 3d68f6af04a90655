#include "lamp/devices/LinuxSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace linux_serial {

namespace {

// The vendor's code for one stop bit; the program itself only uses FT_STOP_BITS_2.
constexpr uint8_t kOneStopBitCode = 0;

bool BaudConstant(uint32_t baud_bd, speed_t& speed)
{
    static const std::pair<uint32_t, speed_t> kRates[] = {
        {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
    };
    for (const auto& rate : kRates) {
        if (rate.first == baud_bd) {
            speed = rate.second;
            return true;
        }
    }
    return false;
}

int Remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // Round up so that a poll never returns just before the deadline and spins.
    const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    return static_cast<int>((left_us + 999) / 1000);
}

// Moves count bytes through fd, step(done) passing the part from offset done to
// one read(2) or write(2), and polls for events while the port is not ready.
// Ends when all have moved or timeout_ms has passed (FT_OK), or when the device
// fails (FT_IO_ERROR); stores how many moved.
template <typename Step>
FT_STATUS Transfer(int fd, short events, uint32_t timeout_ms, uint32_t count, uint32_t* moved, Step step)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint32_t done = 0;
    const auto end = [&](FT_STATUS status) {
        *moved = done;
        return status;
    };
    // Bytes that arrived before a hang-up can still be read; nothing more can be written.
    const short stillUsable = events & POLLIN;
    while (done < count) {
        const ssize_t result = step(done);
        if (result > 0) {
            done += static_cast<uint32_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && errno == EAGAIN) {
            const int left_ms = Remaining_ms(deadline);
            if (left_ms == 0)
                break;
            pollfd waitFor{fd, events, 0};
            if (::poll(&waitFor, 1, left_ms) > 0 && !(waitFor.revents & stillUsable) &&
                (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return end(FT_IO_ERROR);
            continue;
        }
        // With O_NONBLOCK an empty queue is EAGAIN, so end-of-file on a read means
        // the tty was hung up: the device has gone, as with any other failure.
        return end(FT_IO_ERROR);
    }
    return end(FT_OK);
}

}  // namespace

int OpenNode(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool LockNode(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool MayReadAndWrite(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

bool IsCharacterDevice(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    if (S_ISCHR(info.st_mode))
        return true;
    errno = ENOTTY;
    return false;
}

FT_STATUS OpenPort(const std::string& path, const std::function<bool(dev_t)>& inUse, Port& port)
{
    // Looked at before the open too: opening a fifo is not without effect.
    if (!IsCharacterDevice(path))
        return FT_DEVICE_NOT_OPENED;
    const int fd = OpenNode(path);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    const auto fail = [fd]() {
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    };

    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return fail();
    if (inUse(info.st_rdev))
        return fail();
    if (!LockNode(fd))
        return fail();

    termios line;
    if (::tcgetattr(fd, &line) != 0)
        return fail();
    ::cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    line.c_cflag |= CS8;
    // With VMIN 0 a read of an empty queue returns 0 in spite of O_NONBLOCK and
    // looks like end-of-file; with VMIN 1 it fails with EAGAIN, and 0 is left to
    // mean what it means on a hung-up tty: the device has gone.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return fail();
    // The tty raises DTR and RTS on every open (and ftdi_sio on a change from
    // 0 baud); the vendor library never sets them, and the chip clears them at
    // its reset.  Clear them before anything is sent, so that a lamp wired to
    // them sees them as with the vendor library.  Pseudo-terminals have no
    // modem lines and refuse.
    const int modemLines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &modemLines);
    ::ioctl(fd, TIOCEXCL);
    // A reply that came too late for an earlier exchange must not pass for the
    // answer to this one.
    ::tcflush(fd, TCIFLUSH);

    port = Port{};
    port.fd = fd;
    port.device = info.st_rdev;
    return FT_OK;
}

void ClosePort(Port& port)
{
    // A pseudo-terminal outlives its slave's close, and with it the exclusive
    // flag; clear it so that the next open by a normal user succeeds.
    ::ioctl(port.fd, TIOCNXCL);
    ::close(port.fd);
    port.fd = -1;
}

FT_STATUS SetPortBaudRate(Port& port, uint32_t baud_bd)
{
    speed_t speed;
    if (!BaudConstant(baud_bd, speed))
        return FT_INVALID_PARAMETER;
    termios line;
    if (::tcgetattr(port.fd, &line) != 0)
        return FT_IO_ERROR;
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
    return ::tcsetattr(port.fd, TCSANOW, &line) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS SetPortDataCharacteristics(Port& port, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    tcflag_t size;
    switch (wordLength) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case FT_BITS_8: size = CS8; break;
    default: return FT_INVALID_PARAMETER;
    }
    if ((stopBits != FT_STOP_BITS_2 && stopBits != kOneStopBitCode) || parity != FT_PARITY_NONE)
        return FT_INVALID_PARAMETER;
    termios line;
    if (::tcgetattr(port.fd, &line) != 0)
        return FT_IO_ERROR;
    line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    line.c_cflag |= size;
    if (stopBits == FT_STOP_BITS_2)
        line.c_cflag |= CSTOPB;
    return ::tcsetattr(port.fd, TCSANOW, &line) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS SetPortTimeouts(Port& port, uint32_t read_ms, uint32_t write_ms)
{
    // Asking for the line settings is the cheapest way to learn whether the
    // device is still there.
    termios line;
    if (::tcgetattr(port.fd, &line) != 0)
        return FT_IO_ERROR;
    port.readTimeout_ms = read_ms;
    port.writeTimeout_ms = write_ms;
    return FT_OK;
}

FT_STATUS PortQueueStatus(Port& port, uint32_t* queued)
{
    if (!queued)
        return FT_INVALID_PARAMETER;
    int waiting = 0;
    if (::ioctl(port.fd, TIOCINQ, &waiting) != 0)
        return FT_IO_ERROR;
    *queued = static_cast<uint32_t>(waiting);
    return FT_OK;
}

FT_STATUS WritePort(Port& port, void* buffer, uint32_t count, uint32_t* written)
{
    if (!written || (!buffer && count > 0))
        return FT_INVALID_PARAMETER;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return Transfer(port.fd, POLLOUT, port.writeTimeout_ms, count, written,
                    [&](uint32_t done) { return ::write(port.fd, bytes + done, count - done); });
}

FT_STATUS ReadPort(Port& port, void* buffer, uint32_t count, uint32_t* read)
{
    if (!read || (!buffer && count > 0))
        return FT_INVALID_PARAMETER;
    auto* bytes = static_cast<unsigned char*>(buffer);
    return Transfer(port.fd, POLLIN, port.readTimeout_ms, count, read,
                    [&](uint32_t done) { return ::read(port.fd, bytes + done, count - done); });
}

}  // namespace linux_serial
