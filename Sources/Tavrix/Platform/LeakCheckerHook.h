#pragma once

// Include in exactly one file of a program that is installed set-group-id.
//
// In builds with AddressSanitizer, the leak checker stops the process at exit
// by tracing its threads, which a set-group-id process does not allow them:
// every such run would end in a checker failure. It is turned off in those
// runs only; runs that are not set-group-id are still checked. A run that
// started set-group-id stays non-dumpable after it gives the group up (the
// helper connection broker keeps it), so the test is the loader's secure
// mode, which outlives the change, not the groups of the moment.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIX_HAS_LEAK_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIX_HAS_LEAK_CHECKER 1
#endif

#ifdef TAVRIX_HAS_LEAK_CHECKER
#include <sys/auxv.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the checker's own hook
extern "C" int __lsan_is_turned_off() { return getauxval(AT_SECURE) != 0 ? 1 : 0; }
#endif
