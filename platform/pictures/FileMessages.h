// The parts of the messages about files that the byte streams, the saves and the tool share.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/SysUtils.h"

namespace platform::detail {

// A file's name as the messages give it: "x.png", quotes included.
inline std::string Quoted(const std::filesystem::path& Name) {
  return "\"" + Name.string() + "\"";
}

// The system's reason for Error, after the colon of a message.
inline std::string Reason(int Error) {
  return SysErrorMessage(Error);
}

// What a file of Mode is, after the colon of a message, where it is no regular file ("a named
// pipe, not a regular file"); "" for a regular file.
inline std::string NotRegular(mode_t Mode) {
  if (S_ISREG(Mode)) return "";
  if (S_ISDIR(Mode)) return Reason(EISDIR);
  if (S_ISFIFO(Mode)) return "a named pipe, not a regular file";
  if (S_ISSOCK(Mode)) return "a socket, not a regular file";
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "a device, not a regular file";
  return "not a regular file";
}

}  // namespace platform::detail
