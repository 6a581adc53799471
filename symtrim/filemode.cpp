// Host call kept apart: the file's permission bits (a no-op where files carry none).
#include "symtrim/filemode.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

bool copy_file_mode(const char* from, const char* to) {
#ifdef _WIN32
  (void)from;
  (void)to;
  return true;
#else
  struct stat st;
  if (stat(from, &st) != 0) return false;
  return chmod(to, st.st_mode & 07777) == 0;
#endif
}
