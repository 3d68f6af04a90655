#pragma once
/// @file
/// A text-protocol lamp on the device end of a FakeSerialTree pseudo-terminal,
/// for tests that drive a lamp over the kernel serial driver.  It answers while
/// the program waits for the reply, which is when its line has arrived: tests
/// call serviceLine() from the injected 200 ms wait (SetSleepFunction).

#include "FakeSerialTree.h"

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

class PtyLamp
{
public:
    explicit PtyLamp(FakeSerialTree& tree, int ttyNumber = 0)
        : m_tree(tree), m_tty(ttyNumber)
    {
    }

    /// Reads the line the program sent (up to its CR LF), checks the line
    /// settings in force (115200 baud, 8 data bits, 2 stop bits, no parity) and
    /// answers "VER" with "V1.0" and anything else with "OK", each followed by
    /// CR LF.
    void serviceLine()
    {
        const std::string line = readLine();
        lastLine = line;
        if (keepLines)
            lines.push_back(line);
        const termios settings = m_tree.slaveLineSettings(m_tty);
        lineSettingsRight = lineSettingsRight && cfgetospeed(&settings) == B115200
                            && (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & CSTOPB)
                            && !(settings.c_cflag & PARENB);
        std::string reply = line == "VER\r\n" ? "V1.0" : "OK";
        if (fillReplies)
            reply.resize(kReplyRead_bytes - 2, ' ');
        reply += "\r\n";
        m_tree.sendFromDevice(m_tty, reply);
        m_tree.waitUntilPending(m_tty, reply.size(), 1000);
    }

    /// Whether lines keeps every line (a long run turns it off).
    bool keepLines = true;
    /// Whether answers fill the 20 bytes the program reads, so that its read
    /// returns at once instead of at its 100 ms time-out.
    bool fillReplies = false;
    /// Every line received, in order, with its CR LF.
    std::vector<std::string> lines;
    /// The line received last.
    std::string lastLine;
    /// Whether every line arrived at the text protocol's line settings.
    bool lineSettingsRight = true;

private:
    static constexpr std::size_t kReplyRead_bytes = 20;
    static constexpr int kLineWait_ms = 1000;

    std::string readLine()
    {
        const int fd = m_tree.master(m_tty);
        std::string line;
        while (fd >= 0 && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) {
            pollfd waitFor{fd, POLLIN, 0};
            if (::poll(&waitFor, 1, kLineWait_ms) <= 0)
                break;
            char byte = 0;
            if (::read(fd, &byte, 1) != 1)
                break;
            line += byte;
        }
        return line;
    }

    FakeSerialTree& m_tree;
    int m_tty;
};
