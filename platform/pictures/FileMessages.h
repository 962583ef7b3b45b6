// The parts of the messages about files that the byte streams and the saves share.
#pragma once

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

}  // namespace platform::detail
