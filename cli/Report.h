// What the tool writes on standard error: one line per error, "vistrel: FILE: message".
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pictures/PictureMetadata.h"

namespace cli {

// Writes "vistrel: Subject: Message" and a line feed, the message folded onto one line.
void ReportError(const std::string& Subject, const std::string& Message);
// What an error from reading or writing a file says, and what to do about it.
std::string Describe(const std::exception& E);
// The error line without its line feed.
std::string ErrorLine(const std::string& Subject, const std::string& Message);
// What a write from Input did not carry of its metadata, a line for each ("vistrel: Input:
// not carried: Note"), each with its line feed; empty when all went through.
std::string NotCarried(const std::string& Input, const std::vector<std::string>& Dropped);

// The format that the extension of Name names (.bmp, .png, .jpg, .jpeg in any case).
std::optional<platform::TPictureFormat> FormatOfName(const std::filesystem::path& Name);

}  // namespace cli
