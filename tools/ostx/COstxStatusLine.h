// COstxStatusLine: the progress of a long-running command on standard error.
// On a terminal one line is drawn again in place (at most every 100 ms), and
// other output is printed above it; otherwise each update is a plain line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

class COstxStatusLine {
public:
    COstxStatusLine();

    bool IsTerminal() const { return m_bTerminal; }
    // Whether an update is due: on a terminal 100 ms after the last one, at
    // every call otherwise (plain output decides itself how often it prints).
    bool Due() const;
    // Draws the line; the final one stays and ends with a line break.
    void Show(const std::string& strLine, bool bFinal);
    // A line on standard output (a file written, say), kept clear of the
    // status line.
    void Print(const std::string& strLine) const;
    // "ostx: MESSAGE" on standard error; always false.
    bool Report(const std::string& strMessage) const;

private:
    using CClock = std::chrono::steady_clock;

    const bool m_bTerminal;
    std::string m_strShown;  // the line on the terminal, while one is drawn
    CClock::time_point m_tShown;
};
