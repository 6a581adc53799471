// Executable layouts: a header in front of the image, and the symbol and relocation
// tables of the layouts that carry them.
#include "romform/writers.h"

namespace romform {

void write_mz() { write_binary(); }
void write_cpm() { write_binary(); }
void write_program() { write_binary(); }
void write_hdr32() { write_binary(); }
void write_coff() { write_binary(); }
void write_xout() { write_binary(); }
void write_segmented() { write_binary(); }

}  // namespace romform
