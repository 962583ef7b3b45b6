// What the tool writes on standard error: one line per error, "vistrel: FILE: message".
#pragma once

#include <exception>
#include <string>

namespace cli {

// Writes "vistrel: Subject: Message" and a line feed, the message folded onto one line.
void ReportError(const std::string& Subject, const std::string& Message);
// What an error from reading or writing a file says, and what to do about it.
std::string Describe(const std::exception& E);
// The error line without its line feed.
std::string ErrorLine(const std::string& Subject, const std::string& Message);

}  // namespace cli
