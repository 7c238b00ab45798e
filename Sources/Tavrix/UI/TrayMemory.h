#pragma once

namespace tavrix {

/// How the tray application's memory is kept; before its first thread.
///
/// One malloc arena for every thread: glibc gives each thread that
/// allocates an arena of its own (up to eight per core), each with its own
/// free lists and its own unreturned free memory, and the QML loading
/// thread, which registers the imported modules' types, kept megabytes in
/// its own. Nothing in the tray allocates often enough from several
/// threads at once for one arena's lock to matter.
void chooseTrayMemoryUse();

} // namespace tavrix
