// dump: prints every record of object files as indented text, one block per record.
#pragma once
#include <cstdint>
#include <cstdio>

#include "objfile/reader.h"

namespace dump {

// The run: options, then every file in turn. Returns the exit status.
int run(int argc, char** argv);

// Why a file could not be listed to its end: a message number and its arguments.
using Failure = objfile::Failure;

// Lists the records of one input until its END record or its end; false on a malformed
// record, with the failure to report (nothing after it has been printed).
bool dump_input(objfile::Input& in, Failure& fail);

// Prints one expression from the cursor (keys, then the tree line).
void print_expression(objfile::Body& b);

// Where listings go, and the state that carries over from file to file.
void set_output(std::FILE* out);
// Called on the way out, so that what was listed before a fatal message is kept.
void flush_output();
void set_verbose(int level);
void reset_for_tests();

}  // namespace dump
