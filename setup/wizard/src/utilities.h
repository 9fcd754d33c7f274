// The setup module's utility routines shared by the pages and the deployment.
#pragma once

#include <string>

#include "base/types.h"

namespace maintu {

// Right-trims blanks once, then removes trailing NUL characters one at a time.
std::string TrimNulls(std::string text);
// "\\NAME..." -> "NAME..."; any other text unchanged.
std::string StripUncPrefix(const std::string& text);
// The text after the last backslash (the whole text when it has none).
std::string LastPathPart(const std::string& path);
// "\\SRV" + "D:\Rwd" -> share "\\SRV\D$", rest "\Rwd". False when the folder has no ":" or starts with one.
bool SplitInstalledDir(const std::string& server, const std::string& installedDir, std::string& share,
                       std::string& rest);
// A release names the folder RWD_TU<release> that every target deletes recursively before copying, so
// only 1 to 9 decimal digits are taken.
bool IsValidRelease(const std::string& release);
// The system's text for a code (1208: the network provider's last error as "provider: text",
// "Unknown Error" when there is none); empty when the system has no text for the code.
std::string GetErrorText(DWORD code);

}  // namespace maintu
