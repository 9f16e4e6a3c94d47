// The program entry: options, log set-up, global settings and the choice
// of the NC interface run.
#pragma once

#include <string>
#include <vector>

namespace KwKesto {

extern std::string workingDirectory;
extern bool debuggerWait;

// The process's main; returns the exit code.
int zelMain(int argc, const char* const* argv);

// The help banner's line for the compiler's date and time texts; the date's
// month, day and year are separated by single blanks.
std::string bannerText(const char* date, const char* time);

// The directory two levels above the data directory, plus "Mc/Hrv/".
std::string defaultSearchPath();

// "a;b/" -> {"a/", "b/"}; empty segments are skipped; no segment at all
// gives one empty path.
std::vector<std::string> searchPathsSplit(const std::string& text);

// Segments between separators, empty ones skipped.
std::vector<std::string> listSplit(const std::string& text, char separator);

} // namespace KwKesto
