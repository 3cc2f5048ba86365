// Linked into the program in sanitizer builds only, with -Wl,--wrap=_exit:
// the program always ends through _exit, which skips the leak check that
// LeakSanitizer makes at a normal exit, so it is made here first.
#include <sanitizer/lsan_interface.h>

extern "C" [[noreturn]] void __real__exit(int status);

extern "C" [[noreturn]] void __wrap__exit(int status) {
  __lsan_do_leak_check();
  __real__exit(status);
}
