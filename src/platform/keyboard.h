// Keys as the PC's BIOS gave them: one character, or NUL and a scan-code
// character (see key_codes.h); a queue of 15; the F1/F2 key traps
// (key_traps.h) catch their keys before the queue.
#pragma once

#include <string>

#include "platform/key_codes.h"
#include "platform/key_traps.h"

std::string PollKey();
// Polls until a key comes, and returns it.
std::string WaitForKey();

// The name entry waits with `typed` characters (-1: it has closed), for
// the backend (Backend::NameEntry).
void NoteNameEntry(int typed);

// For tests.
int QueuedKeyCount();
void ResetKeyboardForTest();  // empty queue, traps off and unbound
