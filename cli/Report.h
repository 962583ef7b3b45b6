// What the tool writes on standard error: one line per error, "vistrel: FILE: message".
#pragma once

#include <string>

namespace cli {

// Writes "vistrel: Subject: Message" and a line feed, the message folded onto one line.
void ReportError(const std::string& Subject, const std::string& Message);
// The error line without its line feed.
std::string ErrorLine(const std::string& Subject, const std::string& Message);

}  // namespace cli
