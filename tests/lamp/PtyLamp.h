#pragma once
/// @file
/// A text-protocol lamp on the device end of a FakeSerialTree pseudo-terminal,
/// for tests that drive a lamp over the kernel serial driver.  It answers while
/// the program waits for the reply, which is when its line has arrived: tests
/// call serviceLine() from the injected 200 ms wait (SetSleepFunction).

#include "FakeSerialTree.h"

#include <string>
#include <vector>

class PtyLamp
{
public:
    explicit PtyLamp(FakeSerialTree& tree, int ttyNumber = 0)
        : m_tree(tree), m_tty(ttyNumber)
    {
    }

    /// Reads the line the program sent, checks the line settings in force
    /// (115200 baud, 8 data bits, 2 stop bits, no parity) and answers "VER" with
    /// "V1.0" and anything else with "OK", each followed by CR LF.
    void serviceLine()
    {
        const std::string line = m_tree.readFromDevice(m_tty, 64, 50);
        lines.push_back(line);
        const termios settings = m_tree.slaveLineSettings(m_tty);
        lineSettingsRight = lineSettingsRight && cfgetospeed(&settings) == B115200
                            && (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & CSTOPB)
                            && !(settings.c_cflag & PARENB);
        const std::string reply = line == "VER\r\n" ? "V1.0\r\n" : "OK\r\n";
        m_tree.sendFromDevice(m_tty, reply);
        m_tree.waitUntilPending(m_tty, reply.size(), 1000);
    }

    /// Every line received, in order, with its CR LF.
    std::vector<std::string> lines;
    /// Whether every line arrived at the text protocol's line settings.
    bool lineSettingsRight = true;

private:
    FakeSerialTree& m_tree;
    int m_tty;
};
