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

// Why Output cannot be written, for a refusal before any work: where its name leads (links
// followed) there is a folder, a named pipe, a device or a socket, which a save refuses only
// once the picture is made ('Cannot write file "x.png": a named pipe, not a regular file').
// "" where the save is to judge: a regular file, a free name, a name that cannot be looked at.
// The file is only looked at, never opened: a pipe's reader sees nothing.
std::string OutputRefusal(const std::filesystem::path& Output);

}  // namespace cli
