// The discovery's probe: one address through every bound tool of the tool list, on a probe thread.
#pragma once

#include "server_list.h"
#include "tools.h"

namespace ud {

// Calls each tool's discovery function for the record's address, in tool order, and fills the
// record: the first answer other than 1 decides the type (answers of 1 leave it open), each answering
// tool's text becomes the record's arguments for that tool. When any tool answered, the name becomes
// the address and, for an IP address, the host name the reverse lookup finds (taken only when it
// holds letters, digits, "-", "_" and "." alone). Returns whether any tool answered.
//
// The caller's buffer is UD_SERVER_ARGS_SIZE bytes and a guard byte, all zero before each call; a
// text is read to the first zero within the buffer. A buffer left without a zero, or a text holding
// CR or LF, is taken as that tool not applying to the address (the tool's fault, noted in the
// service log): an unterminated text would be read past its end, and a line break written into the
// list file would make new keys and sections of it.
bool ProbeAddress(const ToolList& tools, ServerRecord* record);

}  // namespace ud
