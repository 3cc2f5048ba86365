// Who holds a claim on a queued game in an SQLite database: a process of
// this machine (a database file has no other), named so that a later
// process given the same pid is not taken for it. A verifier may take a
// game at once from a claimer that has ended, rather than wait out the
// claim's lease, which stays for a claimer that lives but hangs.
#pragma once

#include <string>

// This process as a claim names it: the machine's boot, its pid namespace,
// its pid and its start (in clock ticks since the boot), as one line of
// text.
std::string ThisClaimer();

// Whether the process `claimer` names has ended: it is not running (or is
// a zombie), its pid is another process's now, or the machine has started
// again since. False when that cannot be told: an empty or garbled name,
// or a process in another pid namespace, whose pids this one's /proc does
// not show.
bool ClaimerGone(const std::string& claimer);
