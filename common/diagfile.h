// The diagnostics file (-E of defrin and romform): the messages of a run appended to a named
// file. The file is an output like any other: its old text and this run's messages go to a
// temporary that is put in place when the run ends, so a failed write leaves the old file
// as it was.
#pragma once
#include <string>

#include "common/outfile.h"

// Opens `out` over `name`, copies the file's old text into it and sends diagnostics there.
// False, with errno set and diagnostics where they were, when the file cannot be written;
// the run ends with 414 when its old text cannot be read.
bool diagnostics_to_file(OutFile& out, const std::string& name);
// Sends diagnostics back to standard error and puts the file in place. False, with errno
// set, when a write failed (the old file is then unchanged).
bool diagnostics_file_done(OutFile& out);
