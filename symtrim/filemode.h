// The permission bits of a rewritten file follow those of the file it replaces.
#pragma once

// Gives `to` the permission bits of `from`; false when they cannot be read or set.
bool copy_file_mode(const char* from, const char* to);
